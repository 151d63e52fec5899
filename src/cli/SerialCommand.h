// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "cli/Command.h"
#include "cli/SerialSetup.h"

#include <optional>
#include <string>

namespace velm::cli {

// `velm serial`: the pools of per-board values in the line database.
//   pool add NAME …   makes a pool, read alike by every station;
//   pool list         the pools and how many values each has left;
//   pool retire NAME  stops a pool handing out new values;
//   list NAME         every value handed out, with its chip and status;
//   export NAME       the same as CSV or JSON Lines;
//   void NAME VALUE   takes a scrapped board's value out of use;
//   replay            writes this station's journal to the database.
class SerialCommand : public Command {
public:
    const char* Name() const override { return "serial"; }
    const char* Help() const override { return "Pools of per-board values (serial numbers, MACs, keys)"; }
    const char* Example() const override
    {
        return "velm serial pool add line-a --address 0x0800F000 --length 10 --encoding dec --format VA1-{:06}";
    }
    DeviceNeed Needs() const override { return DeviceNeed::None; }
    void Configure(CLI::App& sub) override;
    int Run(CommandEnv& env) override;

private:
    int AddPool(CommandEnv& env);
    int ListPools(CommandEnv& env);
    int RetirePool(CommandEnv& env);
    int ListValues(CommandEnv& env, bool exporting);
    int VoidValue(CommandEnv& env);
    int Replay(CommandEnv& env);
    int ExportRecords(CommandEnv& env, store::LineStore& db, const store::PoolDefinition& pool);

    CLI::App* add_ = nullptr;
    CLI::App* pools_ = nullptr;
    CLI::App* retire_ = nullptr;
    CLI::App* list_ = nullptr;
    CLI::App* export_ = nullptr;
    CLI::App* void_ = nullptr;
    CLI::App* replay_ = nullptr;
    DatabaseOption database_;
    std::string name_;
    std::string address_;
    std::string length_;
    std::string encoding_;
    std::optional<std::string> start_;
    std::optional<std::string> step_;
    std::optional<std::string> end_;
    std::string format_;
    bool crc32_ = false;
    std::optional<std::string> values_;
    std::optional<std::string> models_;
    std::optional<std::string> by_;
    bool csv_ = false;
    bool json_ = false;
    bool records_ = false;
    std::string value_;
    std::string reason_;
};

} // namespace velm::cli
