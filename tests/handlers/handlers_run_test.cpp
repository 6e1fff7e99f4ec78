// A whole run against a forked server process over XML-RPC, with the
// handler sections, script handlers, their declaration, the clean section,
// checkpoints, user values, a pause and its end, aborts and test-system
// packages, while the clients write their log file between requests. The
// detailed report's parts that hold them are compared with a small golden
// file (times and the temporary folder normalised), and every handler
// section's log offsets must cover exactly the lines written inside it.
// LEDGRA_UPDATE_GOLDEN=1 rewrites the golden file from the run (and fails).
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "platform/rpc/rpc_client.hpp"
#include "server/ledgrad.hpp"
#include "tests/server/server_test_support.hpp"

namespace ledgra {
namespace {

namespace fs = std::filesystem;
using platform::rpc::RpcClient;
using testing_support::fresh_dir;
using testing_support::read_file;

class HandlersRun : public ::testing::Test {
protected:
    HandlersRun() : dir(fresh_dir("handlersrun")), server(dir.string(), "server.log") {
        port = static_cast<uint16_t>(std::get<1>(server.start_server()));
        log = dir / "script.log";
        std::ofstream(log) << "run starts\n";
        runner = connect("100", "");
        script = connect("200", "100");
    }
    ~HandlersRun() override {
        server.terminate_server();
        fs::remove_all(dir);
    }
    std::unique_ptr<RpcClient> connect(const std::string& pid, const std::string& parentpid) {
        auto c = std::make_unique<RpcClient>("host-a", pid);
        c->connect("127.0.0.1", port);
        c->register_client(parentpid.empty() ? "" : "host-a", parentpid);
        return c;
    }
    // What a client prints while the innermost context `where` is open.
    void write(const std::string& where) { std::ofstream(log, std::ios::app) << where << " output\n"; }
    Map with_log(Map m) {
        m.set("logfilepath", log.string());
        return m;
    }

    fs::path dir;
    Ledgrad server;
    uint16_t port = 0;
    fs::path log;
    std::unique_ptr<RpcClient> runner;  // testsuite, job run, testscript, testcase
    std::unique_ptr<RpcClient> script;  // its child: handler sections and sections of the testcase
};

std::string normalised(std::string text, const std::string& dir) {
    text = std::regex_replace(text, std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d"), "TIME");
    text = std::regex_replace(text, std::regex(">\\d+:\\d\\d:\\d\\d(\\.\\d+)?<"), ">RUNTIME<");
    for (size_t pos; (pos = text.find(dir)) != std::string::npos;) text.replace(pos, dir.size(), "LOGDIR");
    return text;
}

TEST_F(HandlersRun, EveryRecordInItsPlaceWithItsLogSlice) {
    auto& r = *runner;
    auto& s = *script;
    r.call_named("start_testsuite", Map{{"name", "nightly"}, {"submitter", "ci"}, {"user", "tester"},
                                        {"archivefile", ""}});
    r.call_named("set_vek", Map{{"path", "/opt/vek"}, {"version", "7.1"}});
    List packages{Value(List{Value("core"), Value("1.0")}), Value(List{Value("net"), Value("2.3")})};
    r.call_named("add_vek_packages", Map{{"packages", packages}});
    r.call_named("start_setuphandler", with_log(Map{{"name", "env"}}));
    write("setupHandler env");
    r.call_named("stop_setuphandler");

    r.call_named("start_taskrun");
    r.call_named("start_testscript", with_log(Map{{"taskid", "task-1"}}));
    r.call_named("add_testscript_lghandler", Map{{"name", "collect"}, {"criteria", "failed"}});
    r.call_named("start_testcase", with_log(Map{{"tcid", "tc-1"}}));
    // The child works inside the runner's testcase; a section without a
    // log path of its own logs into the testcase's file.
    s.call_named("start_pretestcasehandler", Map{{"name", "pre"}});
    write("pretestcaseHandler pre");
    s.call_named("stop_pretestcasehandler");
    s.call_named("start_casephase", with_log(Map{{"sectionid", "check"}}));
    s.call_named("add_checkpoint", Map{{"name", "ping"}, {"result", "passed"}});
    s.call_named("pause", Map{{"condition", "debug"}, {"pausefile", "/tmp/pause"}});
    write("section check");
    s.call_named("unpause");
    s.call_named("add_customkv", Map{{"name", "dut"}, {"value", "r1"}});
    s.call_named("start_lghandler", Map{{"name", "on_fail"}, {"condition", "failed"}});
    s.call_named("add_customkv", Map{{"name", "collected"}, {"value", "yes"}});
    s.call_named("stop_lghandler");
    s.call_named("add_checkpoint", Map{{"name", "traffic"}, {"result", "failed"}});
    s.call_named("stop_casephase", Map{{"result", Map{{"value", "failed"}}}});
    s.call_named("start_posttestcasehandler", with_log(Map{{"name", "post"}}));
    write("posttestcaseHandler post");
    s.call_named("stop_posttestcasehandler");
    r.call_named("abort", Map{{"condition", "device lost"}, {"abortfile", "/tmp/abort"}});
    r.call_named("stop_testcase", Map{{"result", Map{{"value", "failed"}}}});
    r.call_named("stop_testscript");
    r.call_named("stop_taskrun");

    r.call_named("start_reporthandler", with_log(Map{{"name", "mail"}}));
    write("reportHandler mail");
    r.call_named("stop_reporthandler");
    r.call_named("start_clean", with_log({}));
    r.call_named("set_initinfo", Map{{"script", "clean.sh"}, {"pargs", "--all"}});
    r.call_named("pause", Map{{"condition", "inspect"}, {"pausefile", "/tmp/clean"}});
    r.call_named("stop_clean");
    r.call_named("abort_testsuite", Map{{"time", "12:00"}, {"type", "user"}});
    r.call_named("stop_testsuite");
    r.call_named("generate_xml_reports");

    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file((dir / "ResultsDetails.xml").c_str()));
    pugi::xml_node suite = doc.child("ledgra").child("testsuite");
    pugi::xml_node testscript = suite.child("taskrun").child("testscript");

    // Each handler section's log slice holds exactly its own line.
    const std::string log_text = read_file(log);
    int sections = 0;
    for (pugi::xpath_node found : doc.select_nodes("//*[name]/initinfo/logfile")) {
        pugi::xml_node section = found.node().parent().parent();
        std::string tag = section.name();
        if (tag.find("Handler") == std::string::npos) continue;
        ++sections;
        size_t begin = found.node().attribute("begin").as_ullong();
        size_t size = found.node().attribute("size").as_ullong();
        EXPECT_EQ(log_text.substr(begin, size), tag + " " + section.child_value("name") + " output\n") << tag;
    }
    EXPECT_EQ(sections, 4);

    // The parts of the report that hold what these requests record.
    std::ostringstream parts;
    auto show = [&](pugi::xml_node node) { node.print(parts, "  "); };
    show(suite.child("initinfo").child("vek"));
    for (pugi::xml_node node : suite.children())
        if (std::string(node.name()) == "abort" || std::string(node.name()) == "clean" ||
            std::string(node.name()).find("Handler") != std::string::npos)
            show(node);
    for (pugi::xml_node node : testscript.child("initinfo").children("lghandler")) show(node);
    show(testscript.child("testcase"));
    std::string actual = normalised(parts.str(), dir.string());

    testing_support::expect_golden(actual, fs::path(LEDGRA_SOURCE_DIR) / "tests/handlers/golden/HandlersRun.xml");
}

}  // namespace
}  // namespace ledgra
