// SPDX-License-Identifier: Apache-2.0
#pragma once

#if VELM_HAVE_POSTGRESQL
#include <libpq-fe.h>

#include <string>

namespace velm::store {

// The few functions of the PostgreSQL client library that velm calls, found
// at run time: the library and the tree of libraries it needs (Kerberos,
// LDAP, TLS, …) are loaded only when a postgresql:// database is used, so
// that every other command starts without them.
struct PostgresClient {
    decltype(&::PQconnectStartParams) connectStartParams;
    decltype(&::PQconnectPoll) connectPoll;
    decltype(&::PQstatus) status;
    decltype(&::PQerrorMessage) errorMessage;
    decltype(&::PQfinish) finish;
    decltype(&::PQsetNoticeProcessor) setNoticeProcessor;
    decltype(&::PQsocket) socket;
    decltype(&::PQsetnonblocking) setNonblocking;
    decltype(&::PQsendQuery) sendQuery;
    decltype(&::PQsendPrepare) sendPrepare;
    decltype(&::PQsendQueryPrepared) sendQueryPrepared;
    decltype(&::PQflush) flush;
    decltype(&::PQconsumeInput) consumeInput;
    decltype(&::PQisBusy) isBusy;
    decltype(&::PQgetResult) getResult;
    decltype(&::PQresultStatus) resultStatus;
    decltype(&::PQresultErrorField) resultErrorField;
    decltype(&::PQresultErrorMessage) resultErrorMessage;
    decltype(&::PQntuples) ntuples;
    decltype(&::PQnfields) nfields;
    decltype(&::PQgetisnull) getisnull;
    decltype(&::PQgetvalue) getvalue;
    decltype(&::PQclear) clear;

    // The library, loaded once; null with one line in `error` when it is
    // missing or lacks a function.
    static const PostgresClient* Load(std::string& error);
};

} // namespace velm::store

#endif // VELM_HAVE_POSTGRESQL
