// SPDX-License-Identifier: Apache-2.0
#if VELM_HAVE_POSTGRESQL
#include "store/PostgresClient.h"

#include <fmt/format.h>

#include <mutex>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace velm::store {
namespace {

#ifdef _WIN32
// Loads the PostgreSQL client library at run time and fills a table of its functions, so that the
// program calls libpq through pointers. The first call to Load runs LoadOnce, which opens the
// library and has Find look up one name after another. The outcome, table or error text, stays in
// a static and is handed unchanged to later callers.
constexpr const char* kLibrary = "libpq.dll";
#else
constexpr const char* kLibrary = "libpq.so.5";
#endif

struct Loaded {
    PostgresClient client{};
    std::string error;
    bool ok = false;
};

// The pointer type comes from the table's member, hence from libpq-fe.h; the cast checks nothing,
// so name and member must match. The first absent name stays in `missing`, which lets LoadOnce
// test once after all lookups.
template <typename Function>
bool Find(void* library, const char* name, Function& function, std::string& missing)
{
#ifdef _WIN32
    auto* address = reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
#else
    void* address = ::dlsym(library, name);
#endif
    if (address == nullptr && missing.empty())
        missing = name;
    function = reinterpret_cast<Function>(address);
    return address != nullptr;
}

Loaded LoadOnce()
{
    Loaded loaded;
#ifdef _WIN32
    void* library = reinterpret_cast<void*>(::LoadLibraryA(kLibrary));
    const std::string why = "not found";
#else
    // RTLD_NOW makes an unresolved symbol fail here rather than in the middle of a later call;
    // RTLD_LOCAL keeps libpq's symbols out of lookups by other libraries.
    void* library = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    // Read at once, since another dl call may replace the text.
    const char* reason = library == nullptr ? ::dlerror() : nullptr;
    const std::string why = reason != nullptr ? reason : "not found";
#endif
    if (library == nullptr) {
        loaded.error = fmt::format("a postgresql:// database needs the PostgreSQL client library {} ({}); on "
                                   "Debian it comes with the package libpq5",
                                   kLibrary, why);
        return loaded;
    }
    PostgresClient& c = loaded.client;
    std::string missing;
    Find(library, "PQconnectStartParams", c.connectStartParams, missing);
    Find(library, "PQconnectPoll", c.connectPoll, missing);
    Find(library, "PQstatus", c.status, missing);
    Find(library, "PQerrorMessage", c.errorMessage, missing);
    Find(library, "PQfinish", c.finish, missing);
    Find(library, "PQsetNoticeProcessor", c.setNoticeProcessor, missing);
    Find(library, "PQsocket", c.socket, missing);
    Find(library, "PQsetnonblocking", c.setNonblocking, missing);
    Find(library, "PQsendQuery", c.sendQuery, missing);
    Find(library, "PQsendPrepare", c.sendPrepare, missing);
    Find(library, "PQsendQueryPrepared", c.sendQueryPrepared, missing);
    Find(library, "PQflush", c.flush, missing);
    Find(library, "PQconsumeInput", c.consumeInput, missing);
    Find(library, "PQisBusy", c.isBusy, missing);
    Find(library, "PQgetResult", c.getResult, missing);
    Find(library, "PQresultStatus", c.resultStatus, missing);
    Find(library, "PQresultErrorField", c.resultErrorField, missing);
    Find(library, "PQresultErrorMessage", c.resultErrorMessage, missing);
    Find(library, "PQntuples", c.ntuples, missing);
    Find(library, "PQnfields", c.nfields, missing);
    Find(library, "PQgetisnull", c.getisnull, missing);
    Find(library, "PQgetvalue", c.getvalue, missing);
    Find(library, "PQclear", c.clear, missing);
    if (!missing.empty()) {
        loaded.error = fmt::format("the PostgreSQL client library {} has no function {}", kLibrary, missing);
        return loaded;
    }
    // Kept loaded for the life of the process: connections may outlive any
    // one caller.
    loaded.ok = true;
    return loaded;
}

} // namespace

// A failure is remembered too: a library installed after the first call is found only by a new
// process. The static's initialisation is thread-safe, and the returned pointer stays valid until
// exit.
const PostgresClient* PostgresClient::Load(std::string& error)
{
    static const Loaded loaded = LoadOnce();
    if (!loaded.ok) {
        error = loaded.error;
        return nullptr;
    }
    return &loaded.client;
}

} // namespace velm::store

#endif // VELM_HAVE_POSTGRESQL
