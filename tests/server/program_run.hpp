// A test fixture for a whole run against the server program: a fresh folder
// with a logs folder and a client log that has a first line, the program
// serving it, and the job runner's client registered. The folder goes at the
// end of each test.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/rpc/rpc_client.hpp"
#include "tests/server/server_program.hpp"
#include "tests/server/server_test_support.hpp"

namespace ledgra::testing_support {

class ProgramRun : public ::testing::Test {
protected:
    // `tag` names the test's folder.
    explicit ProgramRun(const std::string& tag) : dir(fresh_dir(tag)) {}

    void SetUp() override {
        std::filesystem::create_directories(logs);
        std::ofstream(log) << "run starts\n";
        server = std::make_unique<ServerProgram>(logs);
        runner.connect("127.0.0.1", server->port);
        runner.register_client("", "");
    }
    void TearDown() override {
        server.reset();
        std::filesystem::remove_all(dir);
    }
    platform::Value call(const char* request, platform::Map args = {}) {
        return runner.call_named(request, std::move(args));
    }
    // `m` with the client log as its log file.
    platform::Map with_log(platform::Map m) {
        m.set("logfilepath", log);
        return m;
    }

    std::filesystem::path dir;
    std::filesystem::path logs = dir / "logs";
    std::string log = (logs / "script.log").string();
    std::unique_ptr<ServerProgram> server;
    platform::rpc::RpcClient runner{"host-a", "100"};
};

}  // namespace ledgra::testing_support
