// Handler sections, script handlers, the clean section, the setters and the
// run events, driven over XML-RPC on loopback against a server object whose
// report tree the test then reads: misfits in both strictness modes with
// their exact texts, sections started without a name, the generations of
// set_ancestor_initinfo, the unwinding of open handler contexts, and events
// in script handlers.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "infra/clean.hpp"
#include "infra/handlers.hpp"
#include "tests/case_contexts/live_server.hpp"
#include "testscript/casephase.hpp"
#include "testscript/caseverdict.hpp"

namespace ledgra::case_testing {
namespace {

namespace fs = std::filesystem;
using testing_support::count_of;
using testing_support::fresh_dir;

// One server with the runner and a child registered; the tests of a table
// make one for each case.
struct Served {
    Served() : dir(fresh_dir("handlers")), live(std::make_unique<LiveServer>(dir)) {
        log = dir / "run.log";
        append(log, "run begins\n");
        runner = live->client("h", "100");
        runner->register_client("", "");
        child = live->client("h", "200");
        child->register_client("h", "100");
    }
    ~Served() {
        live.reset();
        fs::remove_all(dir);
    }

    Ledgrad& server() { return live->server; }
    std::shared_ptr<TestSuite> suite() { return server().current_testsuite(); }
    NodePtr current(RpcClient& c) { return server()._get_current_context(Value(c.clienthost()), Value(c.pid())); }
    int64_t stack_size() { return runner->call("get_stack_size", {Value(Map{})}).as_int(); }
    void lenient() { runner->call_named("set_mode", Map{{"mode", "lenient"}}); }
    Map with_log(Map m) {
        m.set("logfilepath", log.string());
        return m;
    }

    // The runner opens the testsuite; with `depth` also the job run, a
    // testscript ("script"), testcase "tc", and subtest "st" or section "sec".
    enum Depth { Suite, Script, Testcase, Subtest, Section };
    void open(Depth depth) {
        auto& r = *runner;
        r.call_named("start_testsuite", Map{{"name", "job"}, {"submitter", "s"}, {"user", "u"}, {"archivefile", ""}});
        if (depth == Suite) return;
        r.call_named("start_taskrun");
        r.call_named("start_testscript", with_log({}));
        if (depth == Script) return;
        r.call_named("start_testcase", with_log(Map{{"tcid", "tc"}}));
        if (depth == Subtest) r.call_named("start_subtest", with_log(Map{{"subtcid", "st"}}));
        if (depth == Section) r.call_named("start_casephase", with_log(Map{{"sectionid", "sec"}}));
    }

    fs::path dir;
    fs::path log;
    std::unique_ptr<LiveServer> live;
    std::unique_ptr<RpcClient> runner;  // pid 100, the root client
    std::unique_ptr<RpcClient> child;   // pid 200, below the runner
};

class HandlerRequests : public ::testing::Test, protected Served {};

// ---------------------------------------------------------------- misfits --

struct MisfitCase {
    const char* what;
    std::function<void(Served&)> setup;
    const char* request;
    Map args;
    std::string message;  // after "In process 100 on h: "
    bool unwinds;         // a strict start or stop closes the caller's contexts first
};

const std::string HANDLER_CLASS = "<class 'zorvat.ledgra.handlers.InfraHandlerSection'>";

std::vector<MisfitCase> misfit_cases() {
    using F = Served;
    auto at = [](F::Depth d) { return [d](F& f) { f.open(d); }; };
    return {
        {"pre-testcase handler in a subtest", at(F::Subtest), "start_pretestcasehandler", Map{{"name", "p"}},
         "INVALID_START_REQUEST. Cannot start " + HANDLER_CLASS + " context inside SubTest(id=st).", true},
        {"testsuite handler in a testscript", at(F::Script), "start_setuphandler", Map{{"name", "s"}},
         "INVALID_START_REQUEST. Cannot start " + HANDLER_CLASS + " context inside TestScript.", true},
        {"second clean after the first closed",
         [](F& f) {
             f.open(F::Suite);
             f.runner->call_named("start_clean");
             f.runner->call_named("stop_clean");
         },
         "start_clean", Map{},
         "INVALID_START_REQUEST. Cannot start <class 'zorvat.ledgra.clean.Clean'> context inside TestSuite.", true},
        {"clean in a testscript", at(F::Script), "start_clean", Map{},
         "INVALID_START_REQUEST. Cannot start <class 'zorvat.ledgra.clean.Clean'> context inside TestScript.", true},
        {"stop of another handler kind",
         [](F& f) {
             f.open(F::Suite);
             f.runner->call_named("start_prerunhandler", Map{{"name", "p"}});
         },
         "stop_setuphandler", Map{},
         "INVALID_STOP_REQUEST. Received stop request for InfraHandlerSection(tag='setupHandler', name='noname') in "
         "a InfraHandlerSection(tag='prerunHandler', name='p') context.",
         true},
        {"handler stop in a testcase", at(F::Testcase), "stop_posttestcasehandler", Map{},
         "INVALID_STOP_REQUEST. Received stop request for " + HANDLER_CLASS + " in a Testcase(id=tc) context.", true},
        {"script handler stop in a handler section",
         [](F& f) {
             f.open(F::Testcase);
             f.runner->call_named("start_pretestcasehandler", Map{{"name", "p"}});
         },
         "stop_lghandler", Map{},
         "INVALID_STOP_REQUEST. Received stop request for <class 'zorvat.ledgra.handlers.LgHandler'> in a "
         "InfraHandlerSection(tag='pretestcaseHandler', name='p') context.",
         true},
        {"script handler in a testscript", at(F::Script), "start_lghandler", Map{{"name", "h"}},
         "INVALID_START_REQUEST. Cannot start <class 'zorvat.ledgra.handlers.LgHandler'> context inside TestScript.",
         true},
        {"clean stop in the testsuite", at(F::Suite), "stop_clean", Map{},
         "INVALID_STOP_REQUEST. Received stop request for <class 'zorvat.ledgra.clean.Clean'> in a TestSuite "
         "context.",
         true},
        {"handler name used again in its kind",
         [](F& f) {
             f.open(F::Suite);
             f.runner->call_named("start_setuphandler", Map{{"name", "s"}});
             f.runner->call_named("stop_setuphandler");
         },
         "start_setuphandler", Map{{"name", "s"}},
         "DUPLICATE_INFRAHANDLER. A(n) setupHandler InfraHandlerSection named 's' already exists in TestSuite. ",
         false},
        {"declaration outside a testscript", at(F::Testcase), "add_testscript_lghandler",
         Map{{"name", "h"}, {"criteria", "failed"}},
         "INVALID_OPERATION. Cannot 'add testscript lghandler' in Testcase(id=tc).", false},
        {"test system outside the testsuite", at(F::Script), "set_vek", Map{{"path", "/vek"}},
         "INVALID_OPERATION. Cannot ' set vek ' in TestScript.", false},
        {"packages outside the testsuite", at(F::Script), "add_vek_packages",
         Map{{"packages", List{Value(List{Value("a"), Value("1")})}}},
         "INVALID_OPERATION. Cannot ' set vek ' in TestScript.", false},
        {"checkpoint in a testcase", at(F::Testcase), "add_checkpoint", Map{{"name", "c"}, {"result", "passed"}},
         "INVALID_OPERATION. Cannot ' add checkpoint ' in Testcase(id=tc).", false},
        {"pause with no context", [](F&) {}, "pause", Map{{"condition", "c"}, {"pausefile", "f"}},
         "INVALID_OPERATION. Cannot ' pause ' in None.", false},
        {"suite abort in a testscript", at(F::Script), "abort_testsuite", Map{{"type", "user"}},
         "INVALID_OPERATION. Cannot ' abort testsuite ' in TestScript.", false},
        {"run-info in the testsuite", at(F::Suite), "set_runinfo", Map{{"comment", "c"}},
         "NO_RUNINFO. The current context TestSuite does not have runinfo section.", false},
        {"init-info in a section", at(F::Section), "set_initinfo", Map{{"pargs", "x"}},
         "NO_INITINFO. The current context CasePhase(tag='section', name='sec') does not have initinfo section.",
         false},
        {"attribute in the clean section",
         [](F& f) {
             f.open(F::Suite);
             f.runner->call_named("start_clean");
         },
         "set_attribute", Map{{"description", "d"}}, "INVALID_OPERATION. Cannot ' set attribute ' in Clean.", false},
    };
}

TEST(HandlerMisfits, StrictMisfitsFailWithTheirMessage) {
    for (const MisfitCase& c : misfit_cases()) {
        Served f;
        c.setup(f);
        int64_t before = f.stack_size();
        std::string text;
        int code = fault_code([&] {
            try {
                f.runner->call_named(c.request, c.args);
            } catch (const platform::XmlRpcFault& e) {
                text = platform::text_form(e.faultString);
                throw;
            }
        });
        EXPECT_EQ(code, 111) << c.what;
        EXPECT_EQ(text, "In process 100 on h: " + c.message) << c.what;
        EXPECT_EQ(f.stack_size(), c.unwinds ? 0 : before) << c.what;
    }
}

TEST(HandlerMisfits, LenientMisfitsWarnAndChangeNothing) {
    for (const MisfitCase& c : misfit_cases()) {
        Served f;
        c.setup(f);
        f.lenient();
        NodePtr was_current = f.current(*f.runner);
        int64_t before = f.stack_size();
        auto setuphandlers = f.suite()->get("setuphandlers").as_list().size();
        EXPECT_TRUE(f.runner->call_named(c.request, c.args).is_nil()) << c.what;
        EXPECT_EQ(f.stack_size(), before) << c.what;
        EXPECT_EQ(f.current(*f.runner), was_current) << c.what;
        EXPECT_EQ(f.suite()->get("setuphandlers").as_list().size(), setuphandlers) << c.what;
        EXPECT_EQ(count_of(f.live->log_text(), c.message), 1u) << c.what;
    }
}

TEST_F(HandlerRequests, ASecondCleanIsLoggedBeforeItIsRefused) {
    open(Suite);
    runner->call_named("start_clean");
    lenient();
    runner->call_named("start_clean");
    std::string text = live->log_text();
    size_t note = text.find("Clean already exists. Only 1 clean is permitted.");
    ASSERT_NE(note, std::string::npos);
    EXPECT_LT(note, text.find("INVALID_START_REQUEST. Cannot start <class 'zorvat.ledgra.clean.Clean'>"));
    // The open clean section is still the one the testsuite holds.
    EXPECT_EQ(current(*runner), suite()->get_node<Clean>("clean"));
}

TEST_F(HandlerRequests, AStopOfAnotherKindIsNotRepairedInLenientMode) {
    open(Suite);
    runner->call_named("start_prerunhandler", Map{{"name", "p"}});
    lenient();
    runner->call_named("stop_setuphandler");
    EXPECT_NE(live->log_text().find("Could not determine the relationship between InfraHandlerSection(tag="
                                    "'setupHandler', name='noname') and InfraHandlerSection(tag='prerunHandler', "
                                    "name='p')"),
              std::string::npos);
    EXPECT_EQ(current(*runner)->get_tag(), "prerunHandler");
}

// ------------------------------------------------- sections without a name --

// A section of any kind started with an empty or a nil name is named
// "noname": in the detailed report, in a message that shows it, and for the
// duplicate test of a later start named "noname". The duplicate test looks
// for the name as sent, so a second start sent the same empty name opens
// another section.
TEST(HandlerSectionNames, AnEmptyOrNilNameIsNoname) {
    const std::pair<const char*, Served::Depth> kinds[] = {
        {"setupHandler", Served::Suite},         {"prerunHandler", Served::Suite},
        {"postrunHandler", Served::Suite},       {"reportHandler", Served::Suite},
        {"pretestHandler", Served::Script},      {"posttestHandler", Served::Script},
        {"pretestcaseHandler", Served::Testcase}, {"posttestcaseHandler", Served::Testcase},
        {"caseverdictHandler", Served::Subtest},
    };
    // "code: text" of a refused call, "" when it answered.
    auto refusal = [](const std::function<void()>& call) -> std::string {
        try {
            call();
        } catch (const platform::XmlRpcFault& e) {
            return std::to_string(e.faultCode) + ": " + platform::text_form(e.faultString);
        }
        return "";
    };
    for (const auto& [tag, holder] : kinds) {
        for (const Value& sent : {Value(""), Value()}) {
            const std::string what = std::string(tag) + " sent " + platform::quoted_form(sent);
            std::string kind = tag;
            std::transform(kind.begin(), kind.end(), kind.begin(), [](unsigned char c) { return std::tolower(c); });
            const std::string start = "start_" + kind, stop = "stop_" + kind;
            Served f;
            f.open(holder);
            auto& r = *f.runner;
            r.call_named(start, f.with_log(Map{{"name", sent}}));
            r.call_named(stop);

            pugi::xml_document report;
            ASSERT_TRUE(report.load_string(r.call("generate_resultsdetails", {Value(1)}).as_text().c_str())) << what;
            std::vector<std::string> names;
            for (pugi::xpath_node found : report.select_nodes(("//" + std::string(tag)).c_str())) {
                pugi::xml_node name = found.node().child("name");
                names.push_back(name ? name.text().as_string() : "(no name)");
            }
            EXPECT_EQ(names, std::vector<std::string>{"noname"}) << what;

            EXPECT_EQ(refusal([&] { r.call_named(start, f.with_log(Map{{"name", "noname"}})); })
                          .rfind("111: In process 100 on h: DUPLICATE_INFRAHANDLER. A(n) " + std::string(tag) +
                                     " InfraHandlerSection named 'noname' already exists in ",
                                 0),
                      0u)
                << what;
            EXPECT_EQ(refusal([&] { r.call_named(start, f.with_log(Map{{"name", sent}})); }), "") << what;
            // A start inside the open section is misplaced; the message shows the section.
            EXPECT_EQ(refusal([&] { r.call_named(start, f.with_log(Map{{"name", "inner"}})); }),
                      "111: In process 100 on h: INVALID_START_REQUEST. Cannot start " + HANDLER_CLASS +
                          " context inside InfraHandlerSection(tag='" + tag + "', name='noname').")
                << what;
        }
    }
}

// A script handler is no handler section: an empty name stays empty.
TEST_F(HandlerRequests, AScriptHandlerKeepsAnEmptyName) {
    open(Section);
    runner->call_named("start_lghandler", Map{{"name", ""}});
    EXPECT_EQ(current(*runner)->get("name"), Value(""));
}

// ------------------------------------------------------------ generations --

TEST(AncestorInitInfo, ByGenerations) {
    // From the testcase: testcase, testscript, job run, testsuite, then the
    // empty link above the testsuite.
    struct Case {
        Value generations;  // nil: not sent
        const char* lands;  // "testcase", "testscript", "testsuite"; "" for a refusal
        std::string fault;  // expected fault text when refused
    };
    const std::string no_initinfo =
        "In process 100 on h: NO_INITINFO. The current context Testcase(id=tc) does not have initinfo section.";
    const std::string past_top =
        "<class 'Exception'>:Object: testcase doesn't have parent on this level, max level reached: 4";
    const std::vector<Case> cases = {
        {Value(0), "testcase", ""},
        {Value(-3), "testcase", ""},
        {Value(), "testscript", ""},
        {Value(1), "testscript", ""},
        {Value(2), "", no_initinfo},  // the job run has no init-info
        {Value(3), "testsuite", ""},
        {Value(4), "", no_initinfo},  // past the top: nothing to set
        {Value(5), "", past_top},
        {Value(1000), "", past_top},
    };
    for (const Case& c : cases) {
        Served f;
        f.open(Served::Testcase);
        std::string mark = "g" + platform::text_form(c.generations);
        Map args{{"pargs", mark}, {"release", mark}};
        if (!c.generations.is_nil()) args.set("generations", c.generations);
        std::string fault = fault_text([&] { f.runner->call_named("set_ancestor_initinfo", args); });
        EXPECT_EQ(fault, c.fault) << mark;

        auto testcase = std::dynamic_pointer_cast<CaseVerdict>(f.current(*f.runner));
        auto script = std::dynamic_pointer_cast<TestScript>(testcase->get_parent());
        std::string landed;
        if (testcase->initinfo()->get("pargs") == Value(mark)) landed += "testcase";
        if (script->initinfo()->get("pargs") == Value(mark)) landed += "testscript";
        if (f.suite()->initinfo()->get("release") == Value(mark)) landed += "testsuite";
        EXPECT_EQ(landed, c.lands) << mark;
    }
}

TEST_F(HandlerRequests, AncestorInitInfoWithoutAContext) {
    lenient();
    EXPECT_TRUE(runner->call_named("set_ancestor_initinfo", Map{{"generations", 0}}).is_nil());
    EXPECT_EQ(count_of(live->log_text(), "NO_INITINFO. The current context None does not have initinfo section."), 1u);
    EXPECT_EQ(fault_code([&] { runner->call_named("set_ancestor_initinfo", Map{{"generations", 1}}); }), 1);
    EXPECT_EQ(fault_code([&] { runner->call_named("set_ancestor_initinfo", Map{{"generations", "2"}}); }), 1);
}

// -------------------------------------------------------------- unwinding --

// Three children of the runner, which holds only the testsuite: one in the
// clean section, one in a set-up handler section, one down to a script
// handler of a testcase's section. Both requests that unwind clients close
// each context through its stop, innermost first; stop_client (of the
// runner) closes the runner's testsuite too.
TEST(HandlerUnwinding, ClosesHandlerContextsInnermostFirst) {
    for (const char* request : {"stop_open_contexts", "stop_client"}) {
        Served f;
        f.open(Served::Suite);
        auto second = f.live->client("h", "300");
        second->register_client("h", "100");
        auto third = f.live->client("h", "400");
        third->register_client("h", "100");
        f.child->call_named("start_clean");
        second->call_named("start_setuphandler", f.with_log(Map{{"name", "setup"}}));
        third->call_named("start_taskrun");
        third->call_named("start_testscript", f.with_log({}));
        third->call_named("start_testcase", f.with_log(Map{{"tcid", "tc"}}));
        third->call_named("start_casephase", f.with_log(Map{{"sectionid", "sec"}}));
        third->call_named("start_lghandler", Map{{"name", "on_fail"}});
        const std::string written = "written while everything is open\n";
        append(f.log, written);
        NodePtr clean = f.current(*f.child);
        NodePtr setup = f.current(*second);
        std::vector<NodePtr> third_stack;  // innermost first
        for (NodePtr ctx = f.current(*third); ctx && ctx != f.suite(); ctx = ctx->get_parent())
            third_stack.push_back(ctx);
        ASSERT_EQ(third_stack.size(), 5u);

        if (std::string(request) == "stop_client")
            f.runner->call("stop_client", {Value("h"), Value("100")});
        else
            f.runner->call("stop_open_contexts", {Value(Map{})});

        std::vector<NodePtr> closed = third_stack;
        closed.push_back(clean);
        closed.push_back(setup);
        for (const NodePtr& ctx : closed) {
            EXPECT_TRUE(ctx->isstopped()) << request << " " << ctx->repr();
            EXPECT_FALSE(ctx->get("stoptime").is_nil()) << request << " " << ctx->repr();
        }
        // A handler section's log size covers what was written while it was open.
        auto record = std::dynamic_pointer_cast<InfraHandlerSection>(setup)->initinfo()->logfile();
        EXPECT_EQ(record->attrs->at("size"), Value(int64_t(written.size()))) << request;
        const ClientNode& root = *f.server()._clients->root;
        for (const auto& client : root.children) EXPECT_TRUE(client->ctx_stack.empty()) << request;
        // The runner's testsuite stays open unless the runner itself was stopped.
        bool whole = std::string(request) == "stop_client";
        EXPECT_EQ(root.ctx_stack.size(), whole ? 0u : 1u) << request;
        EXPECT_EQ(f.suite()->isstopped(), whole) << request;

        // Innermost first: the script handler, then its section, testcase,
        // testscript and job run.
        std::string text = f.live->log_text();
        std::vector<size_t> at;
        for (const char* stop : {"stop_lghandler", "stop_casephase", "stop_testcase", "stop_testscript",
                                 "stop_taskrun"})
            at.push_back(text.find(std::string("Entering ") + stop + " "));
        EXPECT_NE(at.front(), std::string::npos) << request;
        EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << request;
        EXPECT_NE(text.find("Entering _stop_infrahandlersection"), std::string::npos) << request;
    }
}

// ------------------------------------------------ events in script handlers --

// The events sent while a script handler is current go into the handler's
// own run-info, wherever the handler runs, and each adds to what it holds.
TEST(ScriptHandlerEvents, AreRecordedAndAccumulate) {
    for (Served::Depth holder : {Served::Testcase, Served::Subtest, Served::Section}) {
        Served f;
        f.open(holder);
        auto& r = *f.runner;
        r.call_named("start_lghandler", Map{{"name", "on_fail"}, {"condition", "failed"}});
        auto handler = std::dynamic_pointer_cast<LgHandler>(f.current(r));
        ASSERT_TRUE(handler);
        r.call_named("pause", Map{{"condition", "debug"}, {"pausefile", "/tmp/pause"}});
        r.call_named("add_customkv", Map{{"name", "k"}, {"value", "v"}});
        r.call_named("unpause");
        r.call_named("abort", Map{{"condition", "fatal"}, {"abortfile", "/tmp/abort"}});
        r.call_named("set_runinfo", Map{{"comment", "noted"}});
        r.call_named("stop_lghandler");

        const std::string where = handler->get_parent()->repr();
        auto info = handler->runinfo();
        ASSERT_TRUE(info) << where << ": the events were dropped";
        const List& pauses = info->get("pauses").as_list();
        ASSERT_EQ(pauses.size(), 1u) << where << ": the pause was lost";
        EXPECT_TRUE(pauses[0].node_as<LedgraNode>()->isstopped()) << where << ": the unpause was lost";
        EXPECT_EQ(pauses[0].node_as<LedgraNode>()->get("condition"), Value("debug")) << where;
        EXPECT_EQ(info->get("customKvs").as_list().size(), 1u) << where;
        EXPECT_EQ(info->get("aborts").as_list().size(), 1u) << where;
        EXPECT_EQ(info->comments()->size(), 1u) << where;
        EXPECT_TRUE(handler->isstopped()) << where;
    }
}

// A handler opened without a condition writes none; the handlers of one
// section stay in order, names repeating.
TEST_F(HandlerRequests, ScriptHandlersKeepTheirOrderAndCondition) {
    open(Section);
    runner->call_named("start_lghandler", Map{{"name", "h"}});
    runner->call_named("stop_lghandler");
    runner->call_named("start_lghandler", Map{{"name", "h"}, {"condition", ""}});
    runner->call_named("stop_lghandler");
    auto section = std::dynamic_pointer_cast<CasePhase>(current(*runner));
    const List& handlers = section->get("lghandlers").as_list();
    ASSERT_EQ(handlers.size(), 2u);
    EXPECT_TRUE(handlers[0].node_as<LedgraNode>()->get("condition").is_nil());
    EXPECT_EQ(handlers[1].node_as<LedgraNode>()->get("condition"), Value(""));
}

// ------------------------------------------------------- filing and logs --

TEST_F(HandlerRequests, SectionsAreFiledByKindAndLogTheirContainersFile) {
    open(Subtest);
    auto& r = *runner;
    // A subtest takes result handlers, not pre-testcase ones.
    r.call_named("start_caseverdicthandler", Map{{"name", "verdict"}});
    r.call_named("stop_caseverdicthandler");
    r.call_named("stop_subtest");
    // A child with no context of its own opens a section in its parent's
    // testcase; it goes on the child's stack and logs into the testcase's file.
    const auto begin = fs::file_size(log);
    child->call_named("start_pretestcasehandler", Map{{"name", "pre"}});
    EXPECT_EQ(server()._clients->find_client(Value("h"), Value("200"))->ctx_stack.size(), 1u);
    append(log, "pre\n");
    child->call_named("stop_pretestcasehandler");
    auto testcase = std::dynamic_pointer_cast<CaseVerdict>(current(r));
    ASSERT_TRUE(testcase);
    auto subtest = testcase->get_subtest(Value("st"));
    EXPECT_EQ(subtest->get("caseverdicthandlers").as_list().size(), 1u);
    const List& pre = testcase->get("pretestcasehandlers").as_list();
    ASSERT_EQ(pre.size(), 1u);
    auto record = pre[0].node_as<InfraHandlerSection>()->initinfo()->logfile();
    EXPECT_EQ(record->get("filepath"), Value(log.string()));
    EXPECT_EQ(record->attrs->at("begin"), Value(int64_t(begin)));
    EXPECT_EQ(record->attrs->at("size"), Value(int64_t(4)));
    r.call_named("stop_testcase");
    r.call_named("stop_testscript");
    r.call_named("stop_taskrun");

    // The report handler's slot keeps the latest section.
    for (const char* name : {"first", "second"}) {
        r.call_named("start_reporthandler", Map{{"name", name}});
        r.call_named("stop_reporthandler");
    }
    EXPECT_EQ(suite()->get_node<LedgraNode>("reporthandler")->get("name"), Value("second"));
    // A handler kind looks only at its own names.
    r.call_named("start_prerunhandler", Map{{"name", "same"}, {"logfilepath", log.string()}});
    r.call_named("stop_prerunhandler");
    r.call_named("start_postrunhandler", with_log(Map{{"name", "same"}}));
    r.call_named("stop_postrunhandler");
    // The testsuite has no log file of its own: a section there starts none
    // unless it names one.
    r.call_named("start_setuphandler", Map{{"name", 7}});
    EXPECT_EQ(current(r)->get("name"), Value(7));
    auto setup_log = std::dynamic_pointer_cast<InfraHandlerSection>(current(r))->initinfo()->logfile();
    EXPECT_EQ(setup_log->get("filepath"), Value(""));
}

// Only none or the empty text leave a section in its container's log; a
// path of another kind is taken as given, in its text form, and begins at 0
// where no size can be read for it.
TEST_F(HandlerRequests, ASectionsLogPathThatIsNotATextIsTakenAsGiven) {
    open(Testcase);
    const int64_t size = static_cast<int64_t>(fs::file_size(log));
    struct Case {
        Value path;
        std::string recorded;
        int64_t begin;
    };
    const Case cases[] = {
        {Value(5), "5", 0},
        {Value(true), "True", 0},
        {Value(List{"a"}), "['a']", 0},
        {Value(), log.string(), size},
        {Value(""), log.string(), size},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "h" + std::to_string(n++);
        runner->call_named("start_posttestcasehandler", Map{{"name", name}, {"logfilepath", c.path}});
        auto section = std::dynamic_pointer_cast<InfraHandlerSection>(current(*runner));
        ASSERT_TRUE(section) << name;
        auto record = section->initinfo()->logfile();
        EXPECT_EQ(record->get("filepath"), Value(c.recorded)) << name;
        EXPECT_EQ(record->attrs->at("begin"), Value(c.begin)) << name;
        runner->call_named("stop_posttestcasehandler");
    }
    // The post-run handler reads its path outside its table too.
    runner->call_named("stop_testcase");
    runner->call_named("stop_testscript");
    runner->call_named("stop_taskrun");
    runner->call_named("start_postrunhandler", Map{{"name", "post"}, {"logfilepath", 2.5}});
    auto post = std::dynamic_pointer_cast<InfraHandlerSection>(current(*runner))->initinfo()->logfile();
    EXPECT_EQ(post->get("filepath"), Value("2.5"));
    runner->call_named("stop_postrunhandler");
    EXPECT_EQ(post->attrs->at("size"), Value(-1));
    const std::string details = runner->call("generate_resultsdetails", List{Value(1)}).as_text();
    for (const char* written : {R"(<logfile begin="0" size="-1">5</logfile>)",
                                R"(<logfile begin="0" size="-1">True</logfile>)",
                                R"(<logfile begin="0" size="-1">2.5</logfile>)"})
        EXPECT_NE(details.find(written), std::string::npos) << written << "\n" << details;
}

// A child with no context of its own closes the section its parent holds:
// the section is stopped, but only the parent's own stop takes it off the
// parent's stack.
TEST_F(HandlerRequests, AChildStopsItsParentsSectionWithoutPoppingIt) {
    open(Suite);
    runner->call_named("start_prerunhandler", Map{{"name", "p"}});
    NodePtr section = current(*runner);
    child->call_named("stop_prerunhandler");
    EXPECT_TRUE(section->isstopped());
    EXPECT_EQ(current(*runner), section);
    EXPECT_EQ(stack_size(), 2);
    runner->call_named("stop_prerunhandler");
    EXPECT_EQ(current(*runner), suite());
}

TEST_F(HandlerRequests, KeysReadOutsideTheTablesMustBePresent) {
    open(Testcase);
    struct Case {
        const char* request;
        Map args;  // clienthost and pid are added unless named here
    };
    const std::vector<Case> cases = {
        {"start_postrunhandler", Map{{"name", "x"}}},
        {"start_posttestcasehandler", Map{{"name", "x"}}},
        {"start_setuphandler", Map{}},
        {"start_prerunhandler", Map{{"name", 5}}},
        {"add_checkpoint", Map{{"name", "c"}}},
        {"add_vek_packages", Map{{"packages", "a"}}},
    };
    for (const Case& c : cases) {
        int64_t before = stack_size();
        EXPECT_EQ(fault_code([&] { runner->call_named(c.request, c.args); }), 1) << c.request;
        EXPECT_EQ(stack_size(), before) << c.request;
    }
    // clienthost is read after the table in the stop of a set-up handler.
    EXPECT_EQ(fault_text([&] { runner->call("stop_setuphandler", {Value(Map{{"pid", "100"}})}); }),
              "<class 'KeyError'>:'clienthost'");
    // The stop tables differ in their first row: that key is the one named.
    for (auto [request, named] : {std::pair{"stop_prerunhandler", "clienthost"}, {"stop_posttesthandler", "pid"}}) {
        std::string text = fault_text([&, request = request] { runner->call(request, {Value(Map{})}); });
        EXPECT_NE(text.find(named), std::string::npos) << request << ": " << text;
        EXPECT_EQ(text.find(named == std::string("pid") ? "clienthost" : "pid"), std::string::npos) << text;
    }
}

TEST_F(HandlerRequests, DeclarationsOfScriptHandlers) {
    open(Script);
    runner->call_named("add_testscript_lghandler", Map{{"name", "a"}, {"criteria", "failed"}});
    runner->call_named("add_testscript_lghandler", Map{{"name", "a"}, {"criteria", "any"}, {"type", "section"}});
    EXPECT_EQ(fault_code([&] {
                  runner->call_named("add_testscript_lghandler",
                                     Map{{"name", "b"}, {"criteria", "x"}, {"type", "testscript"}});
              }),
              104);
    auto script = std::dynamic_pointer_cast<TestScript>(current(*runner));
    const List& declared = script->initinfo()->get("lghandlers").as_list();
    ASSERT_EQ(declared.size(), 2u);
    EXPECT_EQ(declared[0].node_as<LedgraNode>()->get("type"), Value("testcase"));
    EXPECT_EQ(declared[1].node_as<LedgraNode>()->get("type"), Value("section"));
    EXPECT_EQ(stack_size(), 3);
}

TEST_F(HandlerRequests, TestSystemPackagesAreAddedWholeOrNotAtAll) {
    open(Suite);
    runner->call_named("set_vek", Map{{"path", "/opt/vek"}, {"version", "7.1"}});
    List packages{Value(List{Value("core"), Value("1.0")}), Value(List{Value("net"), Value("2.3")})};
    runner->call_named("add_vek_packages", Map{{"packages", packages}});
    EXPECT_EQ(fault_code([&] {
                  runner->call_named("add_vek_packages",
                                     Map{{"packages", List{Value(List{Value("ok"), Value("1")}), Value("bad")}}});
              }),
              1);
    auto vek = suite()->initinfo()->vek();
    EXPECT_EQ(vek->get("path"), Value("/opt/vek"));
    EXPECT_EQ(vek->get("packages").as_list().size(), 2u);
}

// Which requests write call-log lines: the internal close of a handler
// section does, inside its stop request; the clean requests and unpause do not.
TEST_F(HandlerRequests, CallLogLines) {
    open(Suite);
    runner->call_named("start_prerunhandler", Map{{"name", "p"}});
    runner->call_named("pause", Map{{"condition", "c"}, {"pausefile", "f"}});
    runner->call_named("unpause");
    runner->call_named("stop_prerunhandler");
    runner->call_named("start_clean");
    runner->call_named("stop_clean");
    std::string text = live->log_text();
    size_t outer_in = text.find("Entering stop_prerunhandler ");
    size_t inner_in = text.find("Entering _stop_infrahandlersection ");
    size_t inner_out = text.find("Exiting _stop_infrahandlersection ");
    size_t outer_out = text.find("Exiting stop_prerunhandler ");
    EXPECT_TRUE(outer_in < inner_in && inner_in < inner_out && inner_out < outer_out);
    EXPECT_NE(text.find("'h', '100', 'prerunHandler'), {}"), std::string::npos);
    // pause and its inner set_runinfo, then unpause's set_runinfo alone.
    EXPECT_EQ(count_of(text, "Entering pause "), 1u);
    EXPECT_EQ(count_of(text, "Entering set_runinfo "), 2u);
    for (const char* unlogged : {"unpause", "start_clean", "stop_clean"})
        EXPECT_EQ(count_of(text, std::string("Entering ") + unlogged + " "), 0u) << unlogged;
}

}  // namespace
}  // namespace ledgra::case_testing
