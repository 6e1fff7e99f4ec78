// The context machinery called directly on a server object: the kind order,
// the message texts, the strictness, the lenient repair and the testsuite,
// job-run and testscript requests.
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "exceptions/ledgra_mishaps.hpp"
#include "infra/clean.hpp"
#include "infra/handlers.hpp"
#include "containers/testsuite.hpp"
#include "platform/errors.hpp"
#include "results/summary.hpp"
#include "server/ledgrad.hpp"
#include "testscript/caseact.hpp"
#include "testscript/casephase.hpp"
#include "testscript/caseverdict.hpp"
#include "testscript/partverdict.hpp"
#include "testscript/result.hpp"
#include "testscript/sharedstage.hpp"
#include "testsuite/taskrun.hpp"
#include "tests/server/server_test_support.hpp"

namespace ledgra {

// A section class of its own: outside the kind order, though it is a section.
class SpecialPhase : public CasePhase {
    LEDGRA_NODE_KIND(SpecialPhase)
public:
    // Passes the section id of an ordinary section, so that the difference from a CasePhase lies
    // in the class alone.
    SpecialPhase() : CasePhase(Value("section")) {}
};
// The base class is declared here, so the kind is known as a section. The order test still expects
// no relation to a testscript for it.
LEDGRA_DEFINE_NODE_KIND(SpecialPhase, "tests.contexts", CasePhase)

namespace {

using testing_support::count_of;
using testing_support::fresh_dir;
using testing_support::read_file;

// Holds a server object that runs inside the test process, with its log in a fresh folder.
// Requests are plain method calls, so a test can look at the stacks and elements directly and
// catch the server's exceptions by type.
class Contexts : public ::testing::Test {
protected:
    Contexts() : dir(fresh_dir("ctx")), server(dir.string(), "server.log") {}
    ~Contexts() override {
        // Each server object adds a handler to the package logger; later
        // tests must not write into this test's log.
        auto& package = platform::get_logger("zorvat.ledgra");
        for (const auto& h : package.handlers()) package.remove_handler(h);
    }

    std::filesystem::path dir;
    Ledgrad server;

    // Adds the two keys that name the calling client to a request's arguments. They are set last
    // and so replace any the caller passed, and the map is taken by value, so the caller's own is
    // untouched.
    Map who(const std::string& pid, Map more = {}) {
        more.set("clienthost", "h");
        more.set("pid", pid);
        return more;
    }
    // The parent must be registered before the child for the child to be placed under it. "0"
    // stands for no registered client and makes a root.
    void registered(const std::string& pid, const std::string& parent) {
        server.register_client(Value("h"), Value(pid), Value("h"), Value(parent));
    }
    // Gives the top of the client's own stack or, when that is empty, the context of the nearest
    // ancestor that has one. An unregistered client raises UnknownClientError.
    NodePtr current(const std::string& pid) { return server._get_current_context(Value("h"), Value(pid)); }
    // Counts the contexts on the stacks of all clients together. A context inherited from a parent
    // is counted once, where it is stored.
    int64_t stack_size() { return server.get_stack_size(Value(Map{})).as_int(); }
    std::string log() { return read_file(dir / "server.log"); }
    // Testsuite, job run and a testscript on the stack of client 1.
    void open_run() {
        // Client 1 must be registered before this. Three contexts are on its stack afterwards,
        // with the testscript on top.
        server.start_testsuite(Value(
            who("1", Map{{"name", "job"}, {"submitter", "s"}, {"user", "u"}, {"archivefile", "/tmp/a.zip"}})));
        server.start_taskrun(Value(who("1")));
        server.start_testscript(Value(who("1", Map{{"logfilepath", "/tmp/ts.log"}})));
    }
};

// ---- kind order ----

TEST_F(Contexts, KindOrderComparesExactClasses) {
    const NodeKind& suite = TestSuite::static_kind();
    const NodeKind& script = TestScript::static_kind();
    const NodeKind& testcase = CaseVerdict::static_kind();
    const NodeKind& subtest = PartVerdict::static_kind();
    const NodeKind& section = CasePhase::static_kind();
    const NodeKind& step = CaseAct::static_kind();
    // An operand may be a kind or a node. These two nodes check that a node is compared by its
    // exact class.
    auto section_ctx = make_node<CasePhase>(Value("setup"));
    auto special_ctx = make_node<SpecialPhase>();
    // Each row gives two operands and the answers expected from both queries. Null is the
    // outermost level: an ancestor of every operand paired with it here, itself included, and a
    // descendant of none. Kinds outside the order, such as the step and the handlers, relate to
    // null alone, and a kind is neither above nor below itself.
    struct Case {
        CtxKind a, b;
        bool ancestor, descendant;
    } cases[] = {
        {nullptr, nullptr, true, false},
        {suite, nullptr, false, true},
        {nullptr, suite, true, false},
        {testcase, subtest, true, false},
        {script, section, true, false},
        {section, script, false, true},
        {section, section, false, false},
        {section_ctx, section, false, false},
        {TaskRun::static_kind(), SharedStage::static_kind(), true, false},
        {step, section, false, false},
        {section, step, false, false},
        {LgHandler::static_kind(), suite, false, false},
        {suite, InfraHandlerSection::static_kind(), false, false},
        {Clean::static_kind(), SharedStage::static_kind(), false, false},
        {nullptr, step, true, false},
        {step, nullptr, false, true},
        {special_ctx, script, false, false},
        {script, special_ctx, false, false},
    };
    for (const auto& c : cases) {
        // Null operands have no kind to take a name from, so the label falls back to "None".
        std::string names = std::string(c.a.kind ? c.a.kind->name : "None") + " / " + (c.b.kind ? c.b.kind->name : "None");
        // Both directions are checked because they are not mirror images. For two nulls the
        // ancestor query says yes and the descendant query says no.
        EXPECT_EQ(server._is_ancestor(c.a, c.b), c.ancestor) << names;
        EXPECT_EQ(server._is_descendant(c.a, c.b), c.descendant) << names;
    }
}

TEST_F(Contexts, LeafContextsAreHandlersAndClean) {
    EXPECT_TRUE(Ledgrad::_is_leaf_ctx(make_node<LgHandler>()));
    // The handler section takes its tag and name when it is made; here the tag plays no part in
    // its being a leaf.
    EXPECT_TRUE(Ledgrad::_is_leaf_ctx(make_node<InfraHandlerSection>("pretestHandler", "x")));
    EXPECT_TRUE(Ledgrad::_is_leaf_ctx(make_node<Clean>()));
    EXPECT_FALSE(Ledgrad::_is_leaf_ctx(make_node<CasePhase>(Value("section"))));
    EXPECT_FALSE(Ledgrad::_is_leaf_ctx(make_node<CaseAct>()));
    // The absence of a context is a valid question and must answer no instead of failing.
    EXPECT_FALSE(Ledgrad::_is_leaf_ctx(nullptr));
}

// ---- message texts ----

TEST_F(Contexts, ClassTextsNameTheDefiningModule) {
    // The paths come from the module given when a kind is defined, not from the C++ namespace.
    // These texts reach clients in fault messages, so a changed module text changes what they
    // receive.
    const std::pair<const NodeKind*, std::string> cases[] = {
        {&TaskRun::static_kind(), "zorvat.ledgra.testsuite.taskrun.TaskRun"},
        {&CaseVerdict::static_kind(), "zorvat.ledgra.testscript.caseverdict.CaseVerdict"},
        {&PartVerdict::static_kind(), "zorvat.ledgra.testscript.partverdict.PartVerdict"},
        {&CasePhase::static_kind(), "zorvat.ledgra.testscript.casephase.CasePhase"},
        {&SharedStage::static_kind(), "zorvat.ledgra.testscript.sharedstage.SharedStage"},
        {&CaseAct::static_kind(), "zorvat.ledgra.testscript.caseact.CaseAct"},
        {&LgHandler::static_kind(), "zorvat.ledgra.handlers.LgHandler"},
        {&InfraHandlerSection::static_kind(), "zorvat.ledgra.handlers.InfraHandlerSection"},
        {&Clean::static_kind(), "zorvat.ledgra.clean.Clean"},
    };
    for (const auto& [kind, path] : cases) EXPECT_EQ(class_text(kind), "<class '" + path + "'>");
    EXPECT_EQ(class_text(nullptr), "None");
}

TEST_F(Contexts, MessagesOfEveryKind) {
    registered("1", "0");
    // Puts a testscript on top of client 1's stack, which the expected texts below name where a
    // row gives no current context.
    open_run();
    auto taskrun = make_node<TaskRun>();
    const std::string caseverdict = "<class 'zorvat.ledgra.testscript.caseverdict.CaseVerdict'>";
    // The rows set just the fields their message needs. A row that leaves cur_ctx out gets the
    // caller's current context, TestScript, while a row that sets it to null gets "None". Unset
    // and null must therefore stay distinct in Misfit.
    struct Case {
        std::string kind;
        Misfit values;
        std::string text;
    } cases[] = {
        {"invalid_start_request",
         {.cur_ctx = taskrun, .received_ctx = &CaseVerdict::static_kind()},
         "INVALID_START_REQUEST. Cannot start " + caseverdict + " context inside TaskRun."},
        {"invalid_stop_request",
         {.cur_ctx = nullptr, .received_ctx = &TestSuite::static_kind()},
         "INVALID_STOP_REQUEST. Received stop request for <class 'zorvat.ledgra.testsuite.TestSuite'> in a None "
         "context."},
        {"duplicate_id",
         {.received_ctx = &CasePhase::static_kind(), .id = "sec 1"},
         "DUPLICATE_ID. A CasePhase with ID sec 1 already exists in TestScript. Attributes of the existing one will "
         "be updated."},
        {"no_initinfo", {}, "NO_INITINFO. The current context TestScript does not have initinfo section."},
        {"no_runinfo", {}, "NO_RUNINFO. The current context TestScript does not have runinfo section."},
        {"duplicate_infrahandler",
         {.tag = "pretestHandler", .name = "h1"},
         "DUPLICATE_INFRAHANDLER. A(n) pretestHandler InfraHandlerSection named 'h1' already exists in TestScript. "},
        {"invalid_operation",
         {.cur_ctx = taskrun, .operation = " set attribute "},
         "INVALID_OPERATION. Cannot ' set attribute ' in TaskRun."},
        {"no_such_kind", {}, "Unknown error."},
    };
    for (const auto& c : cases) {
        // The flag asks for the warning in the log, and the host and pid tell whose current
        // context to fall back on.
        EXPECT_EQ(server._error_msg(c.kind, c.values, true, Value("h"), Value("1")), c.text) << c.kind;
        EXPECT_NE(log().find(" - WARNING - " + c.text + "\n"), std::string::npos) << c.kind;
    }
    // A text with pattern characters in it stays as it was sent.
    EXPECT_EQ(server._error_msg("invalid_operation", {.operation = "%s {} %d"}, false),
              "INVALID_OPERATION. Cannot '%s {} %d' in None.");
}

TEST_F(Contexts, StrictOtherKindsFailWithoutStoppingAnything) {
    registered("1", "0");
    open_run();
    try {
        // Client 7 is not registered, yet no unknown client is reported: a pid that is present
        // wins over client_pid, and the message names process 1.
        server._handle_invalid_request("no_runinfo", {.clienthost = "h", .pid = "1", .client_pid = "7"});
        FAIL() << "no error";
    } catch (const InvalidOperationError& e) {
        EXPECT_EQ(e.faultCode, 111);
        EXPECT_EQ(e.message,
                  "In process 1 on h: NO_RUNINFO. The current context TestScript does not have runinfo section.");
    }
    // A misplaced start or stop unwinds the caller's contexts in strict mode. This kind of error
    // is raised with the stack left as it was.
    EXPECT_EQ(stack_size(), 3);
    // A request type without a message answers nil even in strict mode, so the single warning
    // counted below belongs to the first call.
    EXPECT_TRUE(server._handle_invalid_request("not_a_kind", {.clienthost = "h", .pid = "1"}).is_nil());
    EXPECT_EQ(count_of(log(), "WARNING"), 1u) << "an unknown request type is ignored silently";
}

TEST_F(Contexts, ClientPidStandsInForAMissingPid) {
    registered("1", "0");
    open_run();
    // With no pid given, client_pid is used for the lookup. "1" is known and leads to the ordinary
    // error, while "9" fails as an unknown client, which shows that the value is really looked up.
    EXPECT_THROW(server._handle_invalid_request("no_initinfo", {.clienthost = "h", .client_pid = "1"}),
                 InvalidOperationError);
    EXPECT_THROW(server._handle_invalid_request("no_initinfo", {.clienthost = "h", .client_pid = "9"}),
                 UnknownClientError);
}

// ---- lenient repair ----

TEST_F(Contexts, LenientStopOfAnOuterKindClosesInnerContextsThenTheNamedOne) {
    registered("1", "0");
    open_run();
    // The mode is set directly on the server, after the run was opened in the default strict mode.
    server._strictness = Ledgrad::Mode::Lenient;
    // Both elements are kept here because they leave the stack during the stop and can no longer
    // be reached through client 1.
    auto script = current("1");
    auto taskrun = script->get_parent();
    EXPECT_TRUE(server.stop_taskrun(Value(who("1"))).is_nil());
    EXPECT_TRUE(script->isstopped());
    EXPECT_TRUE(taskrun->isstopped());
    // The repair goes up to the kind that was named and no further: testscript and job run are
    // closed, the testsuite is not, and the stack shrinks from 3 to 1.
    EXPECT_EQ(current("1"), server._ledgra->testsuite);
    EXPECT_FALSE(server._ledgra->testsuite->isstopped());
    EXPECT_EQ(stack_size(), 1);
    std::string text = log();
    // Just the first request is misplaced. Once the testscript is closed, the repeated stop finds
    // the job run on top and adds no warning.
    EXPECT_EQ(count_of(text, "INVALID_STOP_REQUEST. Received stop request for <class "
                             "'zorvat.ledgra.testsuite.taskrun.TaskRun'> in a TestScript context."),
              1u);
    // The direct method call above writes no "Entering" line. The two lines compared here come
    // from the requests the repair makes itself.
    EXPECT_LT(text.find("Entering stop_testscript"), text.find("Entering stop_taskrun"));
}

TEST_F(Contexts, LenientStopOfAnInnerKindOnlyLogsTwice) {
    registered("1", "0");
    server._strictness = Ledgrad::Mode::Lenient;
    // Nothing is open, so the current context is None, which lies outside a testscript. There is
    // no inner context to close, and the same message is logged a second time instead.
    EXPECT_TRUE(server.stop_testscript(Value(who("1"))).is_nil());
    EXPECT_EQ(count_of(log(), "INVALID_STOP_REQUEST. Received stop request for <class "
                              "'zorvat.ledgra.testscript.TestScript'> in a None context."),
              2u);
}

TEST_F(Contexts, LenientStopAgainstAKindOutsideTheOrderOnlyWarns) {
    registered("1", "0");
    open_run();
    server._strictness = Ledgrad::Mode::Lenient;
    // A step has no place in the kind order, so it is neither inside nor outside a testscript as
    // far as the comparison can tell.
    auto step = make_node<CaseAct>();
    server._push_context(step, Value("h"), Value("1"));
    EXPECT_TRUE(server.stop_testscript(Value(who("1"))).is_nil());
    // Without a known relation nothing is closed. The step stays on top, with the testscript still
    // open below it.
    EXPECT_EQ(current("1"), step);
    EXPECT_NE(log().find("Could not determine the relationship between <class 'zorvat.ledgra.testscript.TestScript'> "
                         "and CaseAct"),
              std::string::npos);
}

TEST_F(Contexts, LenientRepairEndsWhenTheCallersOwnStackRunsOut) {
    // The child works in its parent's testscript; closing the job run from
    // there must neither hang nor touch the parent's stack.
    registered("1", "0");
    registered("2", "1");
    open_run();
    server._strictness = Ledgrad::Mode::Lenient;
    // This testscript lies on client 1's stack and is merely inherited by client 2, whose own
    // stack is empty. The repair has nothing of its own to close and must stop at once.
    auto script = current("1");
    EXPECT_TRUE(server.stop_taskrun(Value(who("2"))).is_nil());
    EXPECT_FALSE(script->isstopped());
    EXPECT_EQ(stack_size(), 3);
    EXPECT_EQ(log().find("Entering stop_testscript"), std::string::npos);
}

TEST_F(Contexts, LenientRepairEndsAtAContextThatCannotBeClosed) {
    // A leaf whose kind has no stop function stays current after its stop;
    // the walk must end instead of trying again.
    registered("1", "0");
    open_run();
    server._strictness = Ledgrad::Mode::Lenient;
    struct Orphan : LgHandler {};
    auto leaf = make_node<Orphan>();
    server._push_context(leaf, Value("h"), Value("1"));
    // That the call returns at all is the point. A walk that kept asking for the same leaf to be
    // stopped would never get here.
    EXPECT_TRUE(server.stop_taskrun(Value(who("1"))).is_nil());
}

// ---- strict unwinding ----

TEST_F(Contexts, StrictMisplacedStartStopsTheCallersSubtree) {
    registered("1", "0");
    registered("2", "1");
    registered("3", "2");
    server.start_testsuite(
        Value(who("1", Map{{"name", "job"}, {"submitter", "s"}, {"user", "u"}, {"archivefile", ""}})));
    server.start_taskrun(Value(who("1")));
    // Clients 2 and 3 hold nothing, so this testscript opens inside the job run of client 1 but is
    // stored on client 3's stack.
    server.start_testscript(Value(who("3", Map{{"logfilepath", "/tmp/g.log"}})));
    // The element is kept because client 3 can no longer be asked for it once the strict unwinding
    // is done.
    auto grandchild_script = current("3");
    try {
        // For client 2 the current context is the inherited job run, so starting a job run is
        // misplaced.
        server.start_taskrun(Value(who("2")));
        FAIL() << "no error";
    } catch (const InvalidOperationError& e) {
        EXPECT_EQ(e.message,
                  "In process 2 on h: INVALID_START_REQUEST. Cannot start <class "
                  "'zorvat.ledgra.testsuite.taskrun.TaskRun'> context inside TaskRun.");
    }
    EXPECT_TRUE(grandchild_script->isstopped());
    EXPECT_EQ(stack_size(), 2) << "the parent's contexts stay";
    // The caller and its descendant are both dropped from the server, so asking for their contexts
    // is an error and does not fall back to client 1.
    EXPECT_THROW(current("2"), UnknownClientError);
    EXPECT_THROW(current("3"), UnknownClientError);
    // The job run can be closed normally because the testscript inside it was on another client's
    // stack.
    EXPECT_TRUE(server.stop_taskrun(Value(who("1"))).is_nil());
}

// ---- testsuite, job run, testscripts ----

// No task id, the empty text, none and false all open the testscript with
// the default task id; a task id of another kind is refused before
// anything is kept.
TEST_F(Contexts, ATestscriptKeepsTheDefaultTaskIdUnlessGivenAText) {
    registered("1", "0");
    server.start_testsuite(
        Value(who("1", Map{{"name", "job"}, {"submitter", "s"}, {"user", "u"}, {"archivefile", "a.zip"}})));
    server.start_taskrun(Value(who("1")));
    auto taskrun = std::dynamic_pointer_cast<TaskRun>(current("1"));
    ASSERT_TRUE(taskrun);
    // The optional tells a request without the key apart from one that sends the key with nil.
    // Each pair gives what is sent and what the init info must hold afterwards.
    const std::pair<std::optional<Value>, Value> taken[] = {
        {std::nullopt, ""}, {Value(""), ""}, {Value(), ""}, {Value(false), ""}, {Value("T9"), "T9"}};
    size_t scripts = 0;
    for (const auto& [sent, kept] : taken) {
        Map args = who("1", Map{{"logfilepath", "/tmp/n.log"}});
        if (sent) args.set("taskid", *sent);
        const std::string what = sent ? platform::quoted_form(*sent) : "no task id";
        EXPECT_TRUE(server.start_testscript(Value(args)).is_nil()) << what;
        auto script = std::dynamic_pointer_cast<TestScript>(current("1"));
        ASSERT_TRUE(script) << what;
        EXPECT_EQ(script->initinfo()->get("taskid"), kept) << what;
        // The counter is raised before the comparison, so each accepted start must add exactly one
        // testscript to the job run.
        EXPECT_EQ(taskrun->testscripts().size(), ++scripts) << what;
        // The testscript has to be closed before the next pass, whose start would otherwise be
        // misplaced inside it.
        server.stop_testscript(Value(who("1")));
    }
    // Being false-like is not enough: false itself is taken as no task id, but the number 0 and an
    // empty list are refused, as is true.
    for (const Value& refused : {Value(true), Value(0), Value(List{})}) {
        const std::string what = platform::quoted_form(refused);
        try {
            server.start_testscript(Value(who("1", Map{{"logfilepath", "/tmp/n.log"}, {"taskid", refused}})));
            ADD_FAILURE() << what << " was taken";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find("Expecting str, Got "), std::string::npos) << e.what();
        }
        // The count stays at the five accepted above and the job run stays on top, so the check
        // has to come before the new testscript is attached or pushed.
        EXPECT_EQ(taskrun->testscripts().size(), scripts) << what;
        EXPECT_EQ(current("1"), taskrun) << what;
    }
}

TEST_F(Contexts, ChildContinuesInItsParentsContext) {
    registered("1", "0");
    registered("2", "1");
    server.start_testsuite(
        Value(who("1", Map{{"name", "job"}, {"submitter", "s"}, {"user", "u"}, {"archivefile", "a.zip"}})));
    server.start_taskrun(Value(who("1")));
    auto taskrun = current("1");
    // Client 2 has no context of its own, so the parent element is found through client 1, while
    // the new testscript goes onto client 2's stack.
    server.start_testscript(Value(who("2", Map{{"logfilepath", "/tmp/c.log"}, {"taskid", "T7"}})));
    auto script = std::dynamic_pointer_cast<TestScript>(current("2"));
    ASSERT_TRUE(script);
    EXPECT_EQ(script->get_parent(), taskrun);
    EXPECT_EQ(current("1"), taskrun) << "the parent's stack keeps the job run on top";
    EXPECT_EQ(script->initinfo()->get("taskid"), Value("T7"));
    // The first pop removes client 2's testscript. The second finds its own stack empty and says
    // so, although a current context can still be reached through the parent.
    EXPECT_TRUE(server._pop_context(Value("h"), Value("2")));
    EXPECT_FALSE(server._pop_context(Value("h"), Value("2"))) << "the parent's stack is never popped";
    EXPECT_EQ(current("1"), taskrun);

    // Stopping an inherited context stops it but takes nothing off.
    server.stop_taskrun(Value(who("2")));
    // The stop acts on the element, but the pop that follows it works on the caller's own stack. A
    // stopped job run therefore stays on top for client 1.
    EXPECT_TRUE(taskrun->isstopped());
    EXPECT_EQ(current("1"), taskrun);
}

TEST_F(Contexts, TestsuiteFieldsAndTheSecondStart) {
    registered("1", "0");
    registered("2", "1");
    // The server has a testsuite element even before the first start, and that start puts a new
    // one in its place.
    auto initial = server._ledgra->testsuite;
    server.start_testsuite(
        Value(who("1", Map{{"name", "job"}, {"submitter", "s"}, {"user", "u"}, {"archivefile", "a.zip"}})));
    auto suite = std::dynamic_pointer_cast<TestSuite>(server._ledgra->testsuite);
    ASSERT_TRUE(suite);
    EXPECT_NE(suite, initial);
    EXPECT_EQ(suite->get("archivefile"), Value("a.zip"));
    // The job name of the request is stored as "jobid" in the init info, while the archive file
    // stays on the testsuite itself.
    EXPECT_EQ(suite->initinfo()->get("jobid"), Value("job"));
    EXPECT_EQ(suite->initinfo()->get("submitter"), Value("s"));
    EXPECT_TRUE(suite->isstarted());
    server.stop_testsuite(Value(who("1")));
    EXPECT_TRUE(suite->isstopped());
    EXPECT_EQ(stack_size(), 0);
    server._strictness = Ledgrad::Mode::Lenient;
    // Lenient mode answers nil to the second start instead of raising, and the recorded testsuite
    // must remain the same object.
    EXPECT_TRUE(server.start_testsuite(Value(who("2", Map{{"name", "other"}, {"submitter", ""}, {"user", ""},
                                                           {"archivefile", ""}})))
                    .is_nil());
    EXPECT_EQ(server._ledgra->testsuite, suite);
    EXPECT_NE(log().find("INVALID_OPERATION. Cannot ' start testsuite already exists' in None."), std::string::npos);
}

TEST_F(Contexts, ATestsuiteStartedWithAnEmptyNameIsNotReplaced) {
    registered("1", "0");
    registered("2", "1");
    // The name is the empty text, so whether a testsuite was started cannot be told from its job
    // id being empty.
    server.start_testsuite(Value(who("1", Map{{"name", ""}, {"submitter", "s"}, {"user", "u"}, {"archivefile", ""}})));
    auto suite = server._ledgra->testsuite;
    server.start_taskrun(Value(who("1")));
    server.start_testscript(Value(who("1", Map{{"logfilepath", "/tmp/x.log"}})));
    server.stop_testscript(Value(who("1")));
    server.stop_taskrun(Value(who("1")));
    server.stop_testsuite(Value(who("1")));
    // The server is still in strict mode, so the second start raises an error instead of a
    // warning.
    EXPECT_THROW(server.start_testsuite(Value(
                     who("2", Map{{"name", "late"}, {"submitter", ""}, {"user", ""}, {"archivefile", ""}}))),
                 InvalidOperationError);
    EXPECT_EQ(server._ledgra->testsuite, suite) << "the recorded testscript stays in the report";
    // Walks from the testsuite to its job run to count the testscripts. The one recorded before
    // the refused start must still be there.
    EXPECT_EQ(std::dynamic_pointer_cast<TaskRun>(std::dynamic_pointer_cast<TestSuite>(suite)->taskrun())
                  ->testscripts()
                  .size(),
              1u);
}

TEST_F(Contexts, JobRunOpensOnceAndRecordsTheWeight) {
    registered("1", "0");
    server.start_testsuite(Value(who("1", Map{{"name", "j"}, {"submitter", ""}, {"user", ""}, {"archivefile", ""}})));
    auto suite = std::dynamic_pointer_cast<TestSuite>(server._ledgra->testsuite);
    server.start_taskrun(Value(who("1")));
    auto taskrun = current("1");
    EXPECT_EQ(taskrun->get_parent(), suite);
    // Three recorded testscripts give the upper part of the weight worked out when the job run
    // stops.
    for (int i = 0; i < 3; ++i) {
        server.start_testscript(Value(who("1", Map{{"logfilepath", "/tmp/s.log"}})));
        server.stop_testscript(Value(who("1")));
    }
    // The number of tasks must be a number; the text "4" is refused. The check has to come before
    // the stop takes effect, so no weight is written and the job run can be stopped again.
    EXPECT_THROW(server.stop_taskrun(Value(who("1", Map{{"num_tasks", "4"}}))), platform::TypeError);
    EXPECT_EQ(current("1"), taskrun) << "a failed stop leaves the job run open";
    EXPECT_FALSE(suite->summary()->has("weight"));
    server.stop_taskrun(Value(who("1", Map{{"num_tasks", 4}})));
    // The weight is the testscripts recorded divided by the tasks announced: 3 / 4 = 0.75.
    EXPECT_EQ(suite->summary()->get("weight"), Value(0.75));
    EXPECT_EQ(current("1"), suite);
    // The repeated start answers nil even in strict mode and opens nothing. The testsuite stays on
    // top.
    EXPECT_TRUE(server.start_taskrun(Value(who("1"))).is_nil());
    EXPECT_EQ(current("1"), suite) << "a job run opens once";
}

TEST_F(Contexts, LoggingModeOfNewTestscripts) {
    registered("1", "0");
    server.start_testsuite(Value(who("1", Map{{"name", "j"}, {"submitter", ""}, {"user", ""}, {"archivefile", ""}})));
    server.start_taskrun(Value(who("1")));
    // One exact spelling in lower case selects a file per testcase. Other letter case, an empty
    // text and a missing key all end in the single file mode.
    const std::pair<Value, Value> cases[] = {
        {"filepertestcase", platform::LoggingMode::FilePerTestcase()},
        {"FilePerTestcase", platform::LoggingMode::SingleFile()},
        {"", platform::LoggingMode::SingleFile()},
        {Value(), platform::LoggingMode::SingleFile()},
    };
    for (const auto& [logging, mode] : cases) {
        Map args = who("1", Map{{"logfilepath", "/tmp/m.log"}});
        // Nil in the table stands for leaving the key out, not for sending a nil value.
        if (!logging.is_nil()) args.set("logging", logging);
        server.start_testscript(Value(args));
        EXPECT_EQ(current("1")->get_logging_mode(), mode) << platform::text_form(logging);
        server.stop_testscript(Value(who("1")));
    }
    EXPECT_THROW(server.start_testscript(Value(who("1", Map{{"logfilepath", "/tmp/m.log"}, {"taskid", 5}}))),
                 platform::Exception);
}

// ---- unwinding of descendant clients ----

TEST_F(Contexts, StopOpenContextsUnwindsDescendantsAsErrored) {
    std::string lp = (dir / "client.log").string();
    { std::ofstream(lp) << "log\n"; }
    registered("1", "0");
    // Parents come before their children. Under client 1 this gives 7 with child 8, 2, 4 with
    // child 5, and 6.
    for (auto [pid, parent] : {std::pair{"7", "1"}, {"8", "7"}, {"2", "1"}, {"4", "1"}, {"5", "4"}, {"6", "1"}})
        registered(pid, parent);
    open_run();
    // Sends a request by name as the given client and returns the context that client then has on
    // top, which is the one just opened. The log path is added for every request, needed or not.
    auto call = [&](const char* pid, const char* request, Map more = {}) {
        more.set("logfilepath", lp);
        server._call_request(request, who(pid, std::move(more)));
        return current(pid);
    };
    // 7: a testcase and a context whose tag no stop request closes; 8 below it.
    NodePtr tc8 = call("8", "start_testcase", {{"tcid", "tc8"}});
    NodePtr tc7 = call("7", "start_testcase", {{"tcid", "tc7"}});
    // A plain node with a made-up tag, so no stop request can be found for it. It lies above the
    // testcase of client 7 and blocks the way to it.
    auto unclosable = make_node<LedgraNode>();
    unclosable->tag = "unknownKind";
    server._push_context(unclosable, Value("h"), Value("7"));
    // 2: testcase, section, step; 4 holds nothing, its child 5 a common setup; 6 a common modify.
    std::vector<NodePtr> closed{call("2", "start_testcase", {{"tcid", "tc2"}}),
                                call("2", "start_casephase", {{"sectionid", "sec"}}),
                                call("2", "start_caseact", {{"id", "s"}, {"index", "1"}, {"name", "s"}, {"continue_", true}}),
                                call("5", "start_commonsetup"), call("6", "start_commonmodify")};
    NodePtr root_ctx = current("1");
    auto script = std::dynamic_pointer_cast<TestScript>(root_ctx);
    auto suite = std::dynamic_pointer_cast<TestSuite>(server._ledgra->testsuite);

    // The answer is nil although client 7 cannot be unwound. Its failure must not keep the other
    // branches from being closed.
    EXPECT_TRUE(server.stop_open_contexts(Value(Map{})).is_nil());
    for (const NodePtr& ctx : closed) {
        EXPECT_TRUE(ctx->isstopped()) << ctx->tag;
        auto result = ctx->get_node<Result>("result");
        EXPECT_EQ(result->value(), Value("errored")) << ctx->tag;
        EXPECT_EQ(result->mode(), Value("auto")) << ctx->tag;
    }
    // With their own stacks empty, these clients fall back to the testscript of client 1. They are
    // still registered.
    for (const char* pid : {"2", "4", "5", "6"}) EXPECT_EQ(current(pid), root_ctx) << pid;
    // The testcase and the common setup count once each; the section, the
    // step and the common modify do not.
    EXPECT_EQ(script->summary()->get("errored"), Value(2));
    EXPECT_EQ(suite->summary()->get("errored"), Value(2));
    EXPECT_EQ(current("1"), root_ctx);
    EXPECT_FALSE(tc7->isstopped()) << "a failure keeps the rest of that client";
    EXPECT_FALSE(tc8->isstopped()) << "and its descendants are not visited";
    // Three contexts remain on client 1, the testcase and the unknown element on client 7, and the
    // testcase on client 8: 6 in all.
    EXPECT_EQ(stack_size(), 3 + 2 + 1);

    // A second call meets the same obstacle and finds nothing new to close, so the errored count
    // must not grow.
    EXPECT_TRUE(server.stop_open_contexts(Value(Map{})).is_nil());
    EXPECT_EQ(stack_size(), 6);
    EXPECT_EQ(script->summary()->get("errored"), Value(2));
}

// A chain of 200,000 clients under the one holding the run, each under the
// one before; only the deepest opens a testcase.
TEST_F(Contexts, DeepChainOfClientsIsUnwoundCountedAndStopped) {
    // Deep enough that work nesting one call per client could exhaust the call stack. Lookup,
    // counting, unwinding and removal all have to cope with it.
    constexpr int DEPTH = 200'000;
    const std::string lp = (dir / "client.log").string();
    { std::ofstream(lp) << "log\n"; }
    registered("1", "0");
    open_run();
    // The pids run from 2 to 200,001, each registered under the number before it, so the last
    // client is 200,000 levels below client 1.
    for (int i = 2; i <= DEPTH + 1; ++i) registered(std::to_string(i), std::to_string(i - 1));
    const std::string deepest = std::to_string(DEPTH + 1);
    NodePtr root_ctx = current("1");
    // No client in between holds a context, so the lookup has to climb the whole chain.
    EXPECT_EQ(current(deepest), root_ctx);
    server._call_request("start_testcase", who(deepest, Map{{"tcid", "deep"}, {"logfilepath", lp}}));
    NodePtr testcase = current(deepest);
    ASSERT_NE(testcase, root_ctx);
    // The three contexts of the run and the one testcase at the bottom give 4. The empty stacks in
    // between add nothing.
    EXPECT_EQ(stack_size(), 4);

    EXPECT_TRUE(server.stop_open_contexts(Value(Map{})).is_nil());
    EXPECT_TRUE(testcase->isstopped());
    EXPECT_EQ(testcase->get_node<Result>("result")->value(), Value("errored"));
    EXPECT_EQ(current(deepest), root_ctx);
    EXPECT_EQ(stack_size(), 3);

    // Stopping client 2 takes the whole chain below it along. Client 1 is its parent and keeps its
    // contexts.
    EXPECT_TRUE(server.stop_client(Value("h"), Value("2")).is_nil());
    EXPECT_THROW(current(deepest), UnknownClientError);
    EXPECT_EQ(current("1"), root_ctx);
}

TEST_F(Contexts, StopOpenContextsEndsAtAContextItsStopLeavesCurrent) {
    // Lenient: the stop of the tag refuses the element without closing it.
    registered("1", "0");
    registered("2", "1");
    open_run();
    server._strictness = Ledgrad::Mode::Lenient;
    // The tag says testcase but the node is not a CaseVerdict. The tag picks which stop request is
    // sent, while the handling of that request goes by the class.
    auto odd = make_node<LedgraNode>();
    odd->tag = "testcase";
    server._push_context(odd, Value("h"), Value("2"));
    EXPECT_TRUE(server.stop_open_contexts(Value(Map{})).is_nil());
    // After the stop the same element is still on top, which tells the walk that it makes no
    // progress and has to end there.
    EXPECT_EQ(current("2"), odd);
}

TEST_F(Contexts, QueriesWithoutClients) {
    // With no client registered, the size and the unwinding raise an error instead of answering
    // zero or nil, while printing the tree below has a text of its own for this case.
    EXPECT_THROW(server.get_stack_size(Value(Map{})), platform::Exception);
    EXPECT_THROW(server.stop_open_contexts(Value(Map{})), platform::Exception);
    EXPECT_THROW(current("1"), UnknownClientError);
    ::testing::internal::CaptureStdout();
    server.print_client_tree(Value(Map{}));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Empty ClientsTree\n");
    // A null start is reported as a testscript that was not found and must not be dereferenced.
    EXPECT_THROW(server._find_parent_testscript(nullptr), TestscriptNotFound);
}

TEST_F(Contexts, ParentTestscriptIsFoundUpTheTree) {
    registered("1", "0");
    open_run();
    auto script = std::dynamic_pointer_cast<TestScript>(current("1"));
    // The section and the step are linked by their parents alone and pushed on no stack, so the
    // search has to follow the elements, not the client's contexts.
    auto section = make_node<CasePhase>(Value("section"));
    section->set_parent(script);
    auto step = make_node<CaseAct>();
    step->set_parent(section);
    EXPECT_EQ(server._find_parent_testscript(step), script);
    // The search begins with the element passed in, so a testscript is its own answer. The
    // testsuite lies above every testscript, and going up from there finds none.
    EXPECT_EQ(server._find_parent_testscript(script), script);
    EXPECT_THROW(server._find_parent_testscript(server._ledgra->testsuite), TestscriptNotFound);
}

}  // namespace
}  // namespace ledgra
