/*
 * Exercises the client registry through its calls: registration into a tree, a stack of contexts
 * per client, lookup of the current context up the parent links, refusal of unknown or terminated
 * clients, and the printed dump. Many tests start from a fixture chain of three clients and
 * compare the whole dump before and after a call, so that a change to a node's place or stack
 * shows up. Refusals share one helper, which runs each request that needs a live client with the
 * same pair and checks that nothing moved. Output of a verbose registry is captured with
 * stdout_of.
 */
#include <gtest/gtest.h>

#include <functional>

#include "exceptions/ledgra_mishaps.hpp"
#include "platform/errors.hpp"
#include "tests/registry/test_contexts.hpp"

namespace {

// A registry of three generations: root (h, 1), child (h, 2), grandchild (h, 3).
struct ThreeGenerations : testing::Test {
    // The tree owns the nodes; the raw pointers below are borrowed from it and must not outlive
    // it.
    ClientsTree tree;
    ClientNode* root = nullptr;
    ClientNode* child = nullptr;
    ClientNode* grandchild = nullptr;

    void SetUp() override {
        // The root may name a parent that is not registered. The other two must follow in this
        // order, since a later client is refused until its parent is known.
        root = tree.add_client("h", "1", "anyhost", "0");
        child = tree.add_client("h", "2", "h", "1");
        grandchild = tree.add_client("h", "3", "h", "2");
    }
};

TEST(ClientsTreeTest, EmptyRegistry) {
    ClientsTree tree;
    EXPECT_TRUE(tree.is_empty());
    EXPECT_EQ(tree.size, 0);
    EXPECT_EQ(tree.get_num_ctxs(), 0);
    EXPECT_EQ(tree.str(), "Empty ClientsTree");
    // A plain lookup answers null for a pair it does not know, while the requests that need a live
    // client throw.
    EXPECT_EQ(tree.find_client("h", "1"), nullptr);
}

TEST(ClientsTreeTest, FirstClientBecomesRootWhateverParentItNames) {
    ClientsTree tree;
    ClientNode* node = tree.add_client("h", "1", "nowhere", "99");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node, tree.root.get());
    EXPECT_EQ(node->parent, nullptr);
    EXPECT_EQ(tree.size, 1);
    EXPECT_FALSE(tree.is_empty());
    EXPECT_EQ(tree.str(), "Client (h, 1, stack [])\n");
}

TEST_F(ThreeGenerations, ChildrenHangUnderTheirParents) {
    EXPECT_EQ(tree.size, 3);
    EXPECT_EQ(child->parent, root);
    EXPECT_EQ(grandchild->parent, child);
    // The size is asserted, not just expected, because indexing an empty vector on the next line
    // would be undefined.
    ASSERT_EQ(root->children.size(), 1u);
    EXPECT_EQ(root->children[0].get(), child);
    ASSERT_EQ(child->children.size(), 1u);
    EXPECT_EQ(child->children[0].get(), grandchild);
    EXPECT_EQ(tree.find_client("h", "3"), grandchild);
    // One line per client, a parent before its children, with one tab for each level below the
    // root.
    EXPECT_EQ(tree.str(), "Client (h, 1, stack [])\n\tClient (h, 2, stack [])\n\t\tClient (h, 3, stack [])\n");
}

TEST_F(ThreeGenerations, SiblingsKeepTheirOrderInTheDump) {
    tree.add_client("h", "4", "h", "1");
    // Only this client gets a context, so the dump also shows that a stack is printed on its
    // owner's line and not on a sibling's.
    tree.push_client_ctx("h", "4", make_node<Suite>());
    EXPECT_EQ(tree.str(),
              "Client (h, 1, stack [])\n"
              "\tClient (h, 2, stack [])\n"
              "\t\tClient (h, 3, stack [])\n"
              "\tClient (h, 4, stack [Suite])\n");
    // False as the second argument leaves the descendants out. The first argument is the depth to
    // start from: with 2 the child gets two tabs and the grandchild three.
    EXPECT_EQ(root->str(0, false), "Client (h, 1, stack [])\n");
    EXPECT_EQ(child->str(2), "\t\tClient (h, 2, stack [])\n\t\t\tClient (h, 3, stack [])\n");
}

TEST_F(ThreeGenerations, GrandchildWorksInTheGrandparentsCurrentContext) {
    auto s1 = make_node<Suite>();
    auto s2 = make_node<Job>();
    tree.push_client_ctx("h", "1", s1);
    tree.push_client_ctx("h", "1", s2);
    // Both lower stacks are empty, so the lookup climbs to the root and takes the top of its
    // stack, s2, not s1.
    EXPECT_EQ(tree.get_client_ctx("h", "3"), s2);
    EXPECT_EQ(tree.get_client_ctx("h", "2"), s2);

    // The child's own context hides the grandparent's from the grandchild.
    auto c1 = make_node<Script>();
    tree.push_client_ctx("h", "2", c1);
    EXPECT_EQ(tree.get_client_ctx("h", "3"), c1);

    // Pushes and pops act on the caller's own stack only.
    auto g1 = make_node<Case>();
    tree.push_client_ctx("h", "3", g1);
    EXPECT_EQ(tree.get_client_ctx("h", "3"), g1);
    EXPECT_EQ(tree.pop_client_ctx("h", "3"), g1);
    // A pop does not climb as the lookup does: the caller's own stack is empty now, so the answer
    // is null although c1, s1 and s2 are still open above it.
    EXPECT_EQ(tree.pop_client_ctx("h", "3"), nullptr);
    EXPECT_EQ(child->ctx_stack, (std::vector<NodePtr>{c1}));
    EXPECT_EQ(root->ctx_stack, (std::vector<NodePtr>{s1, s2}));
    // One context on the child and two on the root. The first figure comes from the stacks, the
    // second is a counter kept by pushes and pops through the registry; they agree as long as
    // nobody changes a stack directly.
    EXPECT_EQ(tree.get_num_ctxs(), 3);
    EXPECT_EQ(tree.num_contexts, 3);
}

TEST_F(ThreeGenerations, CurrentContextOfAClientWithNothingOpenAnywhereIsNone) {
    EXPECT_EQ(tree.get_client_ctx("h", "3"), nullptr);
}

TEST_F(ThreeGenerations, PopOfAnEmptyStackLeavesTheCountAlone) {
    tree.push_client_ctx("h", "2", make_node<Suite>());
    EXPECT_EQ(tree.num_contexts, 1);
    EXPECT_NE(tree.pop_client_ctx("h", "2"), nullptr);
    EXPECT_EQ(tree.num_contexts, 0);
    // A pop that finds nothing must not lower the counter, or it would reach -1 here.
    EXPECT_EQ(tree.pop_client_ctx("h", "2"), nullptr);
    EXPECT_EQ(tree.num_contexts, 0);
}

TEST_F(ThreeGenerations, RegisteringAgainReturnsTheSameNodeAndChangesNothing) {
    const std::string before = tree.str();
    // Switched on only after the fixture has registered its clients, so that any output captured
    // below would come from the repeated registrations.
    tree.verbose = true;
    std::string out = stdout_of([&] {
        // Client 3 hangs under 2 and now names 1: the existing link wins. The next call names a
        // parent that was never registered, which would be refused for a new client, so a known
        // pair has to be recognised before its parent is judged.
        EXPECT_EQ(tree.add_client("h", "3", "h", "1"), grandchild);
        EXPECT_EQ(tree.add_client("h", "1", "x", "x"), root);
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(tree.size, 3);
    EXPECT_EQ(grandchild->parent, child);
    EXPECT_EQ(tree.str(), before);
}

TEST_F(ThreeGenerations, UnknownParentIsRefusedAndTheRegistryStaysAsItWas) {
    const std::string before = tree.str();
    try {
        tree.add_client("h", "5", "ph", "9");
        FAIL() << "expected UnknownParentClientError";
    } catch (const UnknownParentClientError& e) {
        // The code and the exact message are part of what is tested, which is why the exception is
        // caught by hand.
        EXPECT_EQ(e.faultCode, 106);
        EXPECT_EQ(e.message,
                  "Client (host: ph, pid: 9) parent of Client (host: h, pid: 5) not registered with the server (or "
                  "has been terminated).");
    }
    EXPECT_EQ(tree.size, 3);
    // The refused client must not be left behind in the lookup either, where a later registration
    // of the same pair would find it.
    EXPECT_EQ(tree.find_client("h", "5"), nullptr);
    EXPECT_EQ(tree.str(), before);
}

// Each request that needs a live client, as a callable on the registry.
struct LiveRequest {
    const char* name;
    // Results are dropped by the callables below; only the exception and the state of the registry
    // matter to the caller.
    std::function<void(ClientsTree&, const Value&, const Value&)> call;
};

// The walk returned by terminate_client is thrown away without being advanced, so for that entry
// the refusal has to come from the call itself and not from the first step of the walk.
const LiveRequest kLiveRequests[] = {
    {"get_client_ctx", [](ClientsTree& t, const Value& h, const Value& p) { t.get_client_ctx(h, p); }},
    {"push_client_ctx", [](ClientsTree& t, const Value& h, const Value& p) { t.push_client_ctx(h, p, make_node<Suite>()); }},
    {"pop_client_ctx", [](ClientsTree& t, const Value& h, const Value& p) { t.pop_client_ctx(h, p); }},
    {"terminate_client", [](ClientsTree& t, const Value& h, const Value& p) { t.terminate_client(h, p); }},
};

// Expects each live-client request to throw for the given pair with the same code and message, and
// to leave the dump and the counter as they were. The pair must be unknown or terminated in the
// tree passed in.
void expect_unknown_client(ClientsTree& tree, const Value& host, const Value& pid) {
    for (const auto& req : kLiveRequests) {
        SCOPED_TRACE(req.name);
        // Taken anew for each request, so that a change is reported against the request that made
        // it.
        const std::string before = tree.str();
        const int64_t counted = tree.num_contexts;
        try {
            req.call(tree, host, pid);
            // Records the failure and goes on, so that one request that does not throw still lets
            // the others be tried.
            ADD_FAILURE() << "expected UnknownClientError";
        } catch (const UnknownClientError& e) {
            EXPECT_EQ(e.faultCode, 108);
            EXPECT_EQ(e.message, "Client (host: " + platform::text_form(host) + ", pid: " + platform::text_form(pid) +
                                     ") not registered with the server (or has been terminated).");
        }
        EXPECT_EQ(tree.str(), before);
        EXPECT_EQ(tree.num_contexts, counted);
    }
}

TEST(ClientsTreeTest, EveryRequestFailsBeforeAnyRegistration) {
    // The argument turns verbose on, so the empty output shows that a refused request prints no
    // dump.
    ClientsTree tree(true);
    std::string out = stdout_of([&] { expect_unknown_client(tree, "h", "1"); });
    EXPECT_EQ(out, "");
}

TEST_F(ThreeGenerations, UnknownClientFailsAndPrintsNothing) {
    tree.verbose = true;
    std::string out = stdout_of([&] {
        expect_unknown_client(tree, "h", "77");
        // Pid 1 exists on host h, so this pair differs from a registered one by the host alone.
        expect_unknown_client(tree, "other", "1");
    });
    EXPECT_EQ(out, "");
}

TEST(ClientsTreeTest, PidSentAsTextOfTheSameDigitsIsAnotherClient) {
    ClientsTree tree;
    // The parent pair is ignored for the first client. The pid is stored as an integer, and the
    // text form of the same digits must not match it below.
    tree.add_client("h", 42, "h", 0);
    EXPECT_NO_THROW(tree.get_client_ctx("h", 42));
    expect_unknown_client(tree, "h", "42");
}

TEST_F(ThreeGenerations, TerminatedClientAndItsDescendantsAreRefused) {
    tree.push_client_ctx("h", "1", make_node<Suite>());
    tree.push_client_ctx("h", "2", make_node<Script>());
    tree.push_client_ctx("h", "3", make_node<Case>());
    auto walk = tree.terminate_client("h", "2");
    // The walk does its work only as it is advanced, so it has to be drained before the flags and
    // stacks can be checked.
    while (walk.next()) {
    }
    EXPECT_TRUE(child->terminated);
    EXPECT_TRUE(grandchild->terminated);
    EXPECT_FALSE(root->terminated);
    // Only the root's own context is left of the three pushed.
    EXPECT_EQ(tree.get_num_ctxs(), 1);
    expect_unknown_client(tree, "h", "2");
    expect_unknown_client(tree, "h", "3");

    // Still known to registration: the same pair finds the terminated node,
    // and a newcomer may register under it as a live child.
    EXPECT_EQ(tree.add_client("h", "2", "h", "1"), child);
    ClientNode* late = tree.add_client("h", "8", "h", "2");
    EXPECT_EQ(late->parent, child);
    EXPECT_FALSE(late->terminated);
    // The refusal looks at the client's own flag and not at its ancestors': a live child of a
    // terminated parent can still push.
    EXPECT_NO_THROW(tree.push_client_ctx("h", "8", make_node<Job>()));
}

TEST(ClientsTreeTest, VerboseRegistryPrintsItsDumpAfterEachChange) {
    ClientsTree tree(true);
    auto suite = make_node<Suite>();
    // The dump ends its last line with a newline and the printing adds one more, hence the empty
    // line after it.
    EXPECT_EQ(stdout_of([&] { tree.add_client("h", "1", "", ""); }), "Client (h, 1, stack [])\n\n");
    EXPECT_EQ(stdout_of([&] { tree.add_client("h", "2", "h", "1"); }),
              "Client (h, 1, stack [])\n\tClient (h, 2, stack [])\n\n");
    EXPECT_EQ(stdout_of([&] { tree.push_client_ctx("h", "1", suite); }),
              "Client (h, 1, stack [Suite])\n\tClient (h, 2, stack [])\n\n");
    EXPECT_EQ(stdout_of([&] { tree.pop_client_ctx("h", "1"); }),
              "Client (h, 1, stack [])\n\tClient (h, 2, stack [])\n\n");
    // Popping an empty stack still prints.
    EXPECT_EQ(stdout_of([&] { tree.pop_client_ctx("h", "1"); }),
              "Client (h, 1, stack [])\n\tClient (h, 2, stack [])\n\n");
    // Lookups print nothing.
    EXPECT_EQ(stdout_of([&] { tree.get_client_ctx("h", "2"); }), "");
}

TEST(ClientsTreeTest, QuietRegistryPrintsNothing) {
    ClientsTree tree;
    std::string out = stdout_of([&] {
        tree.add_client("h", "1", "", "");
        tree.push_client_ctx("h", "1", make_node<Suite>());
        tree.pop_client_ctx("h", "1");
    });
    EXPECT_EQ(out, "");
}

TEST(ClientNodeTest, PrintableFormListsTheStackOutermostFirst) {
    ClientNode node("h1", 42);
    EXPECT_EQ(node.repr(), "Client (h1, 42, stack [])");
    node.add_ctx(make_node<Suite>());
    node.add_ctx(make_node<Job>());
    EXPECT_EQ(node.repr(), "Client (h1, 42, stack [Suite, Job])");
    // A null context is kept on the stack like any other and shown as None.
    node.add_ctx(nullptr);
    EXPECT_EQ(node.repr(), "Client (h1, 42, stack [Suite, Job, None])");
}

TEST(ClientNodeTest, AddCtxOnATerminatedNodeDropsItWithANotice) {
    ClientNode node("h", "1");
    auto live = make_node<Suite>();
    EXPECT_EQ(stdout_of([&] { node.add_ctx(live); }), "");
    EXPECT_EQ(node.cur_ctx(), live);
    node.terminated = true;
    // Unlike a push through the registry, which throws for a terminated client, the node itself
    // only prints a notice and returns.
    EXPECT_EQ(stdout_of([&] { node.add_ctx(make_node<Job>()); }), "This client is terminated. Can't add ctx\n");
    EXPECT_EQ(node.ctx_stack, (std::vector<NodePtr>{live}));
}

TEST(ClientNodeTest, NullParentOrChildIsATypeErrorThatChangesNothing) {
    auto parent = std::make_shared<ClientNode>(Value("h"), Value("1"));
    ClientNode other("h", "2");
    // A real parent is set first, so that the failed call can be seen to keep the old link instead
    // of clearing it.
    parent->set_parent(&other);
    EXPECT_THROW(parent->set_parent(nullptr), platform::TypeError);
    EXPECT_EQ(parent->parent, &other);
    EXPECT_THROW(parent->add_child(nullptr), platform::TypeError);
    EXPECT_TRUE(parent->children.empty());
    try {
        parent->add_child(nullptr);
    } catch (const platform::TypeError& e) {
        // The error carries no arguments, so there is no message text to compare.
        EXPECT_TRUE(e.args().empty());
    }
}

TEST(ClientNodeTest, AddChildLinksBothWays) {
    auto parent = std::make_shared<ClientNode>(Value("h"), Value("1"));
    auto kid = std::make_shared<ClientNode>(Value("h"), Value("2"));
    parent->add_child(kid);
    // The link down is shared ownership, the link up a plain pointer that add_child sets itself.
    EXPECT_EQ(kid->parent, parent.get());
    ASSERT_EQ(parent->children.size(), 1u);
    EXPECT_EQ(parent->children[0], kid);
}

TEST(ClientsTreeTest, CountCoversWholeSubtree) {
    ClientsTree tree;
    tree.add_client("h", "r", "", "");
    tree.add_client("h", "a", "h", "r");
    tree.add_client("h", "b", "h", "r");
    EXPECT_EQ(ClientsTree::_get_num_ctxs(*tree.root), 0);
    tree.push_client_ctx("h", "r", make_node<Suite>());
    tree.push_client_ctx("h", "a", make_node<Script>());
    tree.push_client_ctx("h", "a", make_node<Case>());
    // One context on r, two on a and none on b. The static form below counts from the given node
    // down, so a alone gives 2.
    EXPECT_EQ(tree.get_num_ctxs(), 3);
    EXPECT_EQ(ClientsTree::_get_num_ctxs(*tree.find_client("h", "a")), 2);
    EXPECT_EQ(ClientsTree::_get_num_ctxs(*tree.find_client("h", "b")), 0);
}

}  // namespace
