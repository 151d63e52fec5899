// SPDX-License-Identifier: Apache-2.0
#include "host/BackendFactory.h"

#include "device/LibusbBackend.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace velm::test {
namespace {

using host::MakeBackend;
using host::MakeSimBus;

// Checks how a text of model names becomes a simulated bus, and which backend is chosen from an
// option, an environment variable or neither. ProductIds reads a bus back through the same device
// list any backend offers, so a test can compare models and their order with the names it passed
// in. SimulateEnv holds the variable for one scope, which keeps one case's setting from reaching
// the next.
std::vector<std::uint16_t> ProductIds(UsbBackend& backend)
{
    UsbDeviceList list;
    // EXPECT, since a fatal ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(backend.GetDeviceList(list));
    std::vector<std::uint16_t> ids;
    for (const auto& device : list)
        ids.push_back(device->ProductId());
    return ids;
}

TEST(BackendFactory, GoodModelListsBuildTheirBus)
{
    struct Case {
        const char* models;
        std::vector<std::uint16_t> ids;
    };
    // The ids must come in the order of the names. Blanks and tabs around a name and the case of
    // its letters do not matter: " VelmB200 , VelmA100 " gives 0x413, then 0x448.
    const Case cases[] = {
        {"VelmA100", {0x448}},
        {"VelmB200", {0x413}},
        {"VelmA100,VelmA100,VelmB200", {0x448, 0x448, 0x413}},
        {" VelmB200 , VelmA100 ", {0x413, 0x448}},
        {"VelmA100,\tVelmB200", {0x448, 0x413}},
        {"velma100,VELMB200", {0x448, 0x413}},
    };
    for (const Case& c : cases) {
        std::string error;
        auto bus = MakeSimBus(c.models, error);
        ASSERT_TRUE(bus) << c.models << ": " << error;
        EXPECT_EQ(ProductIds(*bus), c.ids) << c.models;
        EXPECT_TRUE(error.empty());
    }
}

TEST(BackendFactory, BadModelListsNameTheBadItemOnOneLine)
{
    struct Case {
        const char* models;
        const char* named; // must appear in the message
    };
    // Items count from 1 and an empty one keeps its number, so "VelmA100,,VelmB200" fails at item
    // 2. Only the comma separates: with a semicolon the whole text is named as one unknown model.
    const Case cases[] = {
        {"", "item 1 is empty"},
        {"VelmA100,", "item 2 is empty"},
        {",VelmA100", "item 1 is empty"},
        {"VelmA100,,VelmB200", "item 2 is empty"},
        {"VelmA100, ,VelmB200", "item 2 is empty"},
        {"VelmC300", "\"VelmC300\""},
        {"VelmA100,velma10", "\"velma10\" (item 2"},
        {"VelmA100@", "item 1 needs a file name after '@'"},
        {"VelmA100;VelmB200", "\"VelmA100;VelmB200\""},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(MakeSimBus(c.models, error), nullptr) << c.models;
        EXPECT_NE(error.find(c.named), std::string::npos) << c.models << " gave: " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

TEST(BackendFactory, ParsedChipsHaveDistinctUids)
{
    std::string error;
    auto bus = MakeSimBus("VelmA100,VelmA100", error);
    // Fatal, because the next line dereferences the bus.
    ASSERT_TRUE(bus);
    EXPECT_NE(bus->Chip(0)->UniqueId(), bus->Chip(1)->UniqueId());
}

// Sets a variable, or removes it for nullptr. The Windows C runtime holds
// no empty variable: there "" removes it too.
void SetEnv(const char* name, const char* value)
{
#ifdef _WIN32
    ::_putenv_s(name, value != nullptr ? value : "");
#else
    if (value != nullptr)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
#endif
}

// Sets VELM_SIMULATE for one test and puts back what was there.
class SimulateEnv {
public:
    explicit SimulateEnv(const char* value)
    {
        // Copied before the variable is set, since setting it may invalidate the text getenv
        // points to.
        if (const char* old = std::getenv(host::kSimulateEnvVar))
            saved_ = old;
        SetEnv(host::kSimulateEnvVar, value);
    }
    // With nothing saved the variable was unset before, so null removes it again instead of
    // leaving it empty.
    ~SimulateEnv() { SetEnv(host::kSimulateEnvVar, saved_ ? saved_->c_str() : nullptr); }

private:
    std::optional<std::string> saved_;
};

TEST(BackendFactory, OptionWinsOverEnvironmentWhichWinsOverUsb)
{
    struct Case {
        std::optional<std::string> option;
        const char* env;
        std::vector<std::uint16_t> simulated; // empty: real USB expected
    };
    // In the first row both sources hold a good list, and the single 0x413 shows that the option
    // replaces the variable's list and is not added to it. A variable set to "" counts like an
    // unset one.
    const Case cases[] = {
        {"VelmB200", "VelmA100,VelmA100", {0x413}},
        {std::nullopt, "VelmA100,VelmB200", {0x448, 0x413}},
        {std::nullopt, "", {}},
        {std::nullopt, nullptr, {}},
    };
    for (const Case& c : cases) {
        // Lives for one pass of the loop, so the old value is back before the next row, and also
        // when an ASSERT leaves the test early.
        SimulateEnv env(c.env);
        std::string error;
        auto backend = MakeBackend(c.option, error);
        ASSERT_TRUE(backend) << error;
        // Only the type is checked for real USB, as the devices found would depend on the machine.
        if (c.simulated.empty()) {
            EXPECT_NE(dynamic_cast<LibusbBackend*>(backend.get()), nullptr);
        } else {
            ASSERT_NE(dynamic_cast<sim::SimBus*>(backend.get()), nullptr);
            EXPECT_EQ(ProductIds(*backend), c.simulated);
        }
    }
}

TEST(BackendFactory, BadListFromOptionOrEnvironmentGivesNoBackend)
{
    {
        // The variable holds a good list, so a null backend proves that a bad option does not fall
        // back to it.
        SimulateEnv env("VelmA100");
        std::string error;
        EXPECT_EQ(MakeBackend(std::string("Velm"), error), nullptr);
        EXPECT_NE(error.find("\"Velm\""), std::string::npos) << error;
    }
    {
        // Items 2 and 3 are both empty; the message must name the first of them.
        SimulateEnv env("VelmA100,,");
        std::string error;
        EXPECT_EQ(MakeBackend(std::nullopt, error), nullptr);
        EXPECT_NE(error.find("item 2 is empty"), std::string::npos) << error;
    }
}

} // namespace
} // namespace velm::test
