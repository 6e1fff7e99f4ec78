// The testsuite, job-run and testscript contexts driven over XML-RPC on
// loopback against a forked server process, whose standard output goes to a
// file so that the client-tree dump can be read back.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>

#include <gtest/gtest.h>

#include "platform/logging.hpp"
#include "platform/rpc/rpc_client.hpp"
#include "platform/xmlrpc_fault.hpp"
#include "server/ledgrad.hpp"
#include "tests/server/server_test_support.hpp"

namespace ledgra {
namespace {

using platform::XmlRpcFault;
using platform::rpc::RpcClient;
using testing_support::count_of;
using testing_support::fresh_dir;
using testing_support::read_file;

// Gives each test a server process of its own, writing into a fresh folder, and the port it
// listens on. The tests talk to it through registered clients, and learn its state from answers,
// from server.log and from the text it prints to stdout.txt.
class ServedContexts : public ::testing::Test {
protected:
    ServedContexts() : dir(fresh_dir("ctxrpc")), server(dir.string(), "server.log") {
        // The serving process inherits this standard output.
        std::cout.flush();
        // Text still buffered at the fork would be copied into the child and could be written a
        // second time from there, into the captured file.
        std::fflush(stdout);
        // Descriptor 1 points at the file just while the server is started. The child keeps that
        // descriptor, and the saved one is put back afterwards so that the test's own output goes
        // where it went before.
        int saved = dup(1);
        int file = open((dir / "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(file, 1);
        close(file);
        // The second element of the answer is the port, which the clients need to connect.
        port = static_cast<uint16_t>(std::get<1>(server.start_server()));
        dup2(saved, 1);
        close(saved);
    }
    // The destructor also runs after a fatal assertion has ended the test body, so the server
    // process does not outlive its test.
    ~ServedContexts() override { server.terminate_server(); }

    // The client is connected first, because registering is already a call to the server. The
    // parent pid places it in the client tree; "0" names no client of these tests, so such a
    // client becomes a root.
    std::unique_ptr<RpcClient> client(const std::string& pid, const std::string& parentpid) {
        auto c = std::make_unique<RpcClient>("h", pid);
        c->connect("127.0.0.1", port);
        c->register_client("h", parentpid);
        return c;
    }
    // Leaves two contexts on the caller's stack, the testsuite and the job run on top of it.
    // Starting the testscript is left to the test.
    static void open_suite(RpcClient& c) {
        c.call_named("start_testsuite", Map{{"name", "job"}, {"submitter", "s"}, {"user", "u"}, {"archivefile", ""}});
        c.call_named("start_taskrun");
    }
    // The answer covers the stacks of all clients, not just the caller's: two contexts of the root
    // and one of its child give 3 to whoever asks.
    int64_t stack_size(RpcClient& c) { return c.call("get_stack_size", {Value(Map{})}).as_int(); }
    // Notes the file's size, asks for the dump and returns what was added since. This relies on
    // the server having written the text out before it answers.
    std::string tree(RpcClient& c) {
        auto before = read_file(dir / "stdout.txt").size();
        EXPECT_EQ(c.call("print_client_tree", {Value(Map{})}), Value());
        return read_file(dir / "stdout.txt").substr(before);
    }
    std::string log() { return read_file(dir / "server.log"); }
    // Returns the fault the call ended with. If the call succeeds, a failure is recorded and a
    // fault with code 0 returned, so the caller's checks go on and fail as well.
    static XmlRpcFault fault_of(const std::function<void()>& call) {
        try {
            call();
        } catch (const XmlRpcFault& f) {
            return f;
        }
        ADD_FAILURE() << "the call answered";
        return XmlRpcFault(0, "");
    }

    // Members are initialised in the order declared here, and the server is built from the folder,
    // so the folder has to stay ahead of it.
    std::filesystem::path dir;
    Ledgrad server;
    uint16_t port = 0;
};

TEST_F(ServedContexts, RunOpenedAndClosedByARootAndAChildClient) {
    auto root = client("1", "0");
    auto child = client("2", "1");
    // Each level of the tree is indented by one more tab, and the dump ends with an empty line.
    EXPECT_EQ(tree(*root), "Client (h, 1, stack [])\n\tClient (h, 2, stack [])\n\n");
    open_suite(*root);
    EXPECT_EQ(root->call_named("start_testscript", Map{{"logfilepath", "/tmp/one.log"}, {"taskid", "T1"}}), Value());
    EXPECT_EQ(stack_size(*root), 3);
    EXPECT_EQ(root->call_named("stop_testscript"), Value());

    // The child has no context of its own and works in the parent's job run.
    EXPECT_EQ(child->call_named("start_testscript", Map{{"logfilepath", "/tmp/two.log"}, {"logging", "filepertestcase"}}),
              Value());
    EXPECT_EQ(stack_size(*child), 3);
    EXPECT_EQ(tree(*child), "Client (h, 1, stack [TestSuite, TaskRun])\n\tClient (h, 2, stack [TestScript])\n\n");
    // Unwinding the descendants closes the child's testscript, not the root's contexts.
    EXPECT_EQ(child->call("stop_open_contexts", {Value(Map{})}), Value());
    EXPECT_EQ(tree(*child), "Client (h, 1, stack [TestSuite, TaskRun])\n\tClient (h, 2, stack [])\n\n");
    EXPECT_EQ(stack_size(*root), 2);

    EXPECT_EQ(root->call_named("stop_taskrun", Map{{"num_tasks", 2}}), Value());
    EXPECT_EQ(root->call_named("stop_testsuite"), Value());
    EXPECT_EQ(stack_size(*root), 0);
    EXPECT_EQ(tree(*root), "Client (h, 1, stack [])\n\tClient (h, 2, stack [])\n\n");

    // One testsuite per server: a second start is refused, the client goes on.
    XmlRpcFault again = fault_of([&] {
        // The first testsuite is already closed, so the root's stack is empty. The start is still
        // refused, and the message names None as the current context.
        root->call_named("start_testsuite", Map{{"name", "j2"}, {"submitter", ""}, {"user", ""}, {"archivefile", ""}});
    });
    EXPECT_EQ(again.faultCode, 111);
    EXPECT_EQ(again.faultString.as_text(),
              "In process 1 on h: INVALID_OPERATION. Cannot ' start testsuite already exists' in None.");
    EXPECT_EQ(stack_size(*root), 0);

    std::string text = log();
    for (const char* request : {"start_testsuite", "start_taskrun", "start_testscript", "stop_testscript",
                                "stop_taskrun", "stop_testsuite"})
        EXPECT_NE(text.find(std::string("Entering ") + request + " "), std::string::npos) << request;
    // These calls reached the server above but leave no such line, unlike the requests that open
    // and close contexts.
    EXPECT_EQ(text.find("Entering get_stack_size"), std::string::npos);
    EXPECT_EQ(text.find("Entering print_client_tree"), std::string::npos);
    EXPECT_EQ(text.find("Entering stop_open_contexts"), std::string::npos);
}

// A script client sending its task id as nil or false works on in its
// testscript, strict mode and all.
TEST_F(ServedContexts, ATaskIdOfNilOrFalseOpensTheTestscript) {
    auto root = client("1", "0");
    open_suite(*root);
    const std::string script_log = (dir / "s.log").string();
    { std::ofstream(script_log) << "log\n"; }
    // Gives the two clients the pids 2 and 3, both under the root, so each starts with an empty
    // stack of its own.
    int n = 0;
    for (const Value& taskid : {Value(), Value(false)}) {
        auto script_client = client(std::to_string(2 + n++), "1");
        Map script{{"logfilepath", script_log}, {"taskid", taskid}};
        EXPECT_EQ(script_client->call_named("start_testscript", script), Value());
        // In strict mode a testcase outside a testscript would come back as a fault, so a nil
        // answer shows that the testscript was really opened.
        EXPECT_EQ(script_client->call_named("start_testcase", Map{{"tcid", "tc"}, {"logfilepath", script_log}}),
                  Value());
        EXPECT_EQ(script_client->call_named("stop_testcase"), Value());
        EXPECT_EQ(script_client->call_named("stop_testscript"), Value());
    }
    EXPECT_EQ(stack_size(*root), 2);
    EXPECT_EQ(root->call_named("stop_taskrun"), Value());
}

TEST_F(ServedContexts, StrictRefusesAMisplacedStartAndUnwindsTheCallersSubtree) {
    auto root = client("1", "0");
    auto child = client("2", "1");
    auto grandchild = client("3", "2");
    open_suite(*root);
    // Neither the grandchild nor the child holds a context, so the lookup climbs to the root's job
    // run and the testscript opens there.
    grandchild->call_named("start_testscript", Map{{"logfilepath", "/tmp/g.log"}});
    EXPECT_EQ(stack_size(*root), 3);

    // The child's current context is the job run it inherits from the root, and a job run cannot
    // start inside another.
    XmlRpcFault refused = fault_of([&] { child->call_named("start_taskrun"); });
    const std::string message =
        "INVALID_START_REQUEST. Cannot start <class 'zorvat.ledgra.testsuite.taskrun.TaskRun'> context inside "
        "TaskRun.";
    EXPECT_EQ(refused.faultCode, 111);
    EXPECT_EQ(refused.faultString.as_text(), "In process 2 on h: " + message);

    // The grandchild's testscript was closed through its stop request; the
    // child and the grandchild are gone, the root keeps its contexts.
    EXPECT_EQ(stack_size(*root), 2);
    // The dump still lists both clients with empty stacks, yet their next requests are answered
    // with fault 108.
    EXPECT_EQ(tree(*root), "Client (h, 1, stack [TestSuite, TaskRun])\n\tClient (h, 2, stack [])\n\t\tClient (h, 3, "
                           "stack [])\n\n");
    EXPECT_EQ(fault_of([&] { child->call_named("stop_testscript"); }).faultCode, 108);
    EXPECT_EQ(fault_of([&] { grandchild->call_named("stop_testscript"); }).faultCode, 108);
    std::string text = log();
    // The log carries the bare message, while the fault sent to the client puts the process and
    // host in front of it.
    EXPECT_NE(text.find(" - WARNING - " + message + "\n"), std::string::npos);
    EXPECT_NE(text.find("Entering stop_testscript"), std::string::npos);
    EXPECT_EQ(root->call_named("stop_taskrun"), Value());
}

TEST_F(ServedContexts, LenientIgnoresAMisplacedStartWithAWarning) {
    auto root = client("1", "0");
    root->call_named("set_mode", Map{{"mode", "lenient"}});
    open_suite(*root);
    // The same misplaced start that is a fault in strict mode answers nil here and opens nothing,
    // so the stack stays at 2.
    EXPECT_EQ(root->call_named("start_testsuite", Map{{"name", "x"}, {"submitter", ""}, {"user", ""},
                                                      {"archivefile", ""}}),
              Value());
    EXPECT_EQ(stack_size(*root), 2);
    EXPECT_NE(log().find(" - WARNING - INVALID_START_REQUEST. Cannot start <class 'zorvat.ledgra.testsuite.TestSuite'> "
                         "context inside TaskRun.\n"),
              std::string::npos);
    EXPECT_EQ(root->call_named("stop_taskrun"), Value()) << "the client goes on";
}

TEST_F(ServedContexts, LenientStopOfTheTestsuiteClosesTheOpenTestscriptAndJobRunFirst) {
    auto root = client("1", "0");
    root->call_named("set_mode", Map{{"mode", "lenient"}});
    open_suite(*root);
    root->call_named("start_testscript", Map{{"logfilepath", "/tmp/r.log"}});
    EXPECT_EQ(root->call_named("stop_testsuite"), Value());
    EXPECT_EQ(stack_size(*root), 0);
    std::string text = log();
    // One warning covers the whole repair. The stops of the inner contexts come in the right order
    // and raise none.
    EXPECT_EQ(count_of(text, "INVALID_STOP_REQUEST. Received stop request for <class "
                             "'zorvat.ledgra.testsuite.TestSuite'> in a TestScript context."),
              1u);
    size_t script = text.find("Entering stop_testscript"), taskrun = text.find("Entering stop_taskrun");
    // The client's own request logs this line first, and the repair logs it again once the inner
    // contexts are closed. The search therefore starts one past the first hit. If there is no hit,
    // adding one to npos wraps to 0 and the search again finds nothing.
    size_t suite = text.find("Entering stop_testsuite", text.find("Entering stop_testsuite") + 1);
    ASSERT_NE(script, std::string::npos);
    ASSERT_NE(taskrun, std::string::npos);
    ASSERT_NE(suite, std::string::npos) << "the inner stop of the testsuite";
    EXPECT_LT(script, taskrun);
    EXPECT_LT(taskrun, suite);
}

TEST_F(ServedContexts, LenientStopFromAChildWithoutContextsAnswersAndLeavesTheParentAlone) {
    auto root = client("1", "0");
    auto child = client("2", "1");
    root->call_named("set_mode", Map{{"mode", "lenient"}});
    open_suite(*root);
    root->call_named("start_testscript", Map{{"logfilepath", "/tmp/r.log"}});
    // The child sees the root's testscript as its current context, so the stop is misplaced. The
    // repair takes contexts off the caller's own stack, which is empty here, so the root keeps all
    // three.
    EXPECT_EQ(child->call_named("stop_taskrun"), Value());
    EXPECT_EQ(stack_size(*root), 3);
    EXPECT_EQ(log().find("Entering stop_testscript"), std::string::npos) << "the parent's testscript is not closed";
    EXPECT_EQ(root->call_named("stop_testscript"), Value());
    EXPECT_EQ(root->call_named("stop_taskrun"), Value());
}

}  // namespace
}  // namespace ledgra
