// What the client program tests share: a report server serving from the
// test process, a client standing for the test process (the parent of every
// program the test starts), and program runs that name that server and a
// log file of the test's own folder.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "platform/rpc/rpc_client.hpp"
#include "tests/case_contexts/live_server.hpp"
#include "tests/clients/program_runner.hpp"
#include "tests/server/server_test_support.hpp"

namespace ledgra::client_testing {

namespace fs = std::filesystem;
using platform::List;
using platform::Map;
using testing_support::build_program;
using testing_support::ProgramRun;
using testing_support::read_file;
using testing_support::run_program;

class ClientProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = testing_support::fresh_dir("clients");
        fs::create_directories(dir);
        logfile = (dir / "logfile.log").string();
        runner_log = (dir / "runner.log").string();
        std::ofstream(runner_log) << "runner\n";
        live = std::make_unique<case_testing::LiveServer>(dir / "logs");
        // The test process is the parent of the programs it starts.
        runner = live->client(platform::rpc::local_host_name(), std::to_string(getpid()));
        runner->register_client("", "");
    }
    void TearDown() override {
        runner.reset();
        live.reset();
        fs::remove_all(dir);
    }

    std::map<std::string, std::string> env() const { return {{"LEDGRA_CLIENT_LOGFILE", logfile}}; }
    std::vector<std::string> connection() const {
        return {"--port", std::to_string(live->port()), "--servername", "127.0.0.1"};
    }
    // Runs a program of the build (or the one at `program` when it has a
    // folder) with `args` and the connection options.
    ProgramRun run(const std::string& program, std::vector<std::string> args,
                   std::map<std::string, std::string> extra_env = {}) const {
        auto all = env();
        for (auto& [k, v] : extra_env) all[k] = v;
        auto conn = connection();
        args.insert(args.end(), conn.begin(), conn.end());
        std::string path = program.find('/') == std::string::npos ? build_program(program) : program;
        return run_program(path, args, all);
    }

    // The test opens the contexts down to the level a program expects above it.
    void open_job_run() {
        runner->call_named("start_testsuite",
                           Map{{"name", "job"}, {"submitter", "s"}, {"user", "u"}, {"archivefile", "a"}});
        runner->call_named("start_taskrun");
    }
    void open_testcase(const std::string& tcid = "tc") {
        open_job_run();
        runner->call_named("start_testscript", Map{{"logfilepath", runner_log}});
        runner->call_named("start_testcase", Map{{"tcid", tcid}, {"logfilepath", runner_log}});
    }
    void open_subtest(const std::string& subtcid) {
        runner->call_named("start_subtest", Map{{"subtcid", subtcid}, {"logfilepath", runner_log}});
    }

    // The detailed report as it stands.
    pugi::xml_node details() {
        doc_.reset();
        std::string text = runner->call("generate_resultsdetails", List{Value(1)}).as_text();
        EXPECT_TRUE(doc_.load_string(text.c_str()));
        return doc_.child("ledgra");
    }
    // The registry node of a program the test ran.
    ClientNode* client_of(const ProgramRun& run) const {
        return live->server._clients->find_client(platform::rpc::local_host_name(), std::to_string(run.pid));
    }
    ClientNode* root() const { return live->server._clients->root.get(); }

    fs::path dir;
    std::string logfile;     // the programs' log file
    std::string runner_log;  // the log file of the contexts the test opens
    std::unique_ptr<case_testing::LiveServer> live;
    std::unique_ptr<platform::rpc::RpcClient> runner;

private:
    pugi::xml_document doc_;
};

// The sections of an element in the detailed report, by name.
inline std::map<std::string, pugi::xml_node> sections_of(pugi::xml_node parent) {
    std::map<std::string, pugi::xml_node> found;
    for (auto s : parent.children("section")) found[s.child_value("name")] = s;
    return found;
}

// A copy of a program of the build in a folder of its own, where it finds
// the test's stand-in for its child program: a shell script.
inline fs::path program_with_fake_child(const fs::path& folder, const std::string& program,
                                        const std::string& child, const std::string& script) {
    fs::create_directories(folder);
    fs::copy_file(build_program(program), folder / program);
    fs::permissions(folder / program, fs::perms::owner_all);
    std::ofstream(folder / child) << "#!/bin/sh\n" << script;
    fs::permissions(folder / child, fs::perms::owner_all);
    return folder / program;
}

}  // namespace ledgra::client_testing
