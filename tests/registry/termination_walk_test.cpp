/*
 * Checks the lazy walk that terminate_client and ClientNode::terminate return. Each next() hands
 * out one pair of client and context, children before their parent and the innermost context
 * first, and nullopt ends it. A context handed out stays on its stack until the following request,
 * which removes it unless the consumer has done so, and a client is marked terminated once its own
 * contexts are used up. The tests compare the order of the pairs with the stacks and flags seen
 * between requests, for consumers that pop, do not pop, give up early or move the walk.
 */
#include <gtest/gtest.h>

#include "exceptions/ledgra_mishaps.hpp"
#include "tests/registry/test_contexts.hpp"

namespace {

using Pairs = std::vector<ClientCtx>;

// How the consumer treats each pair before it asks for the next one.
enum class Consumer { Passive, PopsThroughRegistry, PopsNode };

// Drains a walk the way the stop request does, recording what it sees.
Pairs drain(TerminationWalk& walk, ClientsTree& tree, Consumer consumer) {
    Pairs seen;
    while (auto pair = walk.next()) {
        // Recorded before the consumer acts, so the list shows what the walk handed out whatever
        // is popped afterwards.
        seen.push_back(*pair);
        auto [node, ctx] = *pair;
        if (consumer == Consumer::PopsThroughRegistry) {
            // This request refuses a terminated client, so it works for a client's last context
            // only because the walk sets the flag on the next request and not while handing out
            // the pair.
            EXPECT_EQ(tree.pop_client_ctx(node->host, node->pid), ctx);
        } else if (consumer == Consumer::PopsNode) {
            // Takes the context off the stack without passing the registry, whose counter
            // therefore stays as it was.
            EXPECT_EQ(node->pop_ctx(), ctx);
        }
    }
    return seen;
}

// A with [a1, a2] and two children without children: B [b1], C [c1, c2].
struct Family : testing::TestWithParam<Consumer> {
    ClientsTree tree;
    ClientNode *a = nullptr, *b = nullptr, *c = nullptr;
    NodePtr a1 = make_node<Suite>(), a2 = make_node<Job>();
    NodePtr b1 = make_node<Script>();
    NodePtr c1 = make_node<Script>(), c2 = make_node<Case>();

    void SetUp() override {
        a = tree.add_client("h", "A", "", "");
        b = tree.add_client("h", "B", "h", "A");
        c = tree.add_client("h", "C", "h", "A");
        // Pushed in list order, so a2 ends on top of a1, and c2 on top of c1 below.
        for (auto& x : {a1, a2}) tree.push_client_ctx("h", "A", x);
        tree.push_client_ctx("h", "B", b1);
        for (auto& x : {c1, c2}) tree.push_client_ctx("h", "C", x);
    }
};

TEST_P(Family, HandsOutEveryContextOnceDescendantsFirstInnermostFirst) {
    auto walk = tree.terminate_client("h", "A");
    Pairs seen = drain(walk, tree, GetParam());
    // B and C come in the order of registration, both before their parent A; within C the later
    // push c2 comes before c1. The order is the same for all three consumers.
    EXPECT_EQ(seen, (Pairs{{b, b1}, {c, c2}, {c, c1}, {a, a2}, {a, a1}}));
    for (ClientNode* n : {a, b, c}) {
        EXPECT_TRUE(n->terminated);
        EXPECT_TRUE(n->ctx_stack.empty());
    }
    EXPECT_EQ(tree.get_num_ctxs(), 0);
    // Only the consumer's own pops go through the registry's count.
    EXPECT_EQ(tree.num_contexts, GetParam() == Consumer::PopsThroughRegistry ? 0 : 5);
    // An ended walk stays ended.
    EXPECT_EQ(walk.next(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Consumers, Family,
                         testing::Values(Consumer::Passive, Consumer::PopsThroughRegistry, Consumer::PopsNode),
                         [](const testing::TestParamInfo<Consumer>& info) {
                             // Turns the parameter into the last part of the test's name, which
                             // googletest requires to be unique and free of spaces.
                             switch (info.param) {
                                 case Consumer::Passive: return "Passive";
                                 case Consumer::PopsThroughRegistry: return "PopsThroughRegistry";
                                 case Consumer::PopsNode: return "PopsNode";
                             }
                             // Reached only for a value outside the enumerators; without it the
                             // function could end without returning a string.
                             return "Unknown";
                         });

// Runs once and not per consumer. Being a TEST_F it has no parameter, so GetParam must not be
// called here.
TEST_F(Family, NodeIsMarkedTerminatedOnlyWhenItsOwnPartEnds) {
    auto walk = tree.terminate_client("h", "A");
    struct Step {
        ClientCtx pair;
        bool b_done, c_done, a_done;
    };
    // The state of the flags at the moment each pair is handed out.
    const Step steps[] = {
        {{b, b1}, false, false, false},
        {{c, c2}, true, false, false},
        {{c, c1}, true, false, false},
        {{a, a2}, true, true, false},
        {{a, a1}, true, true, false},
    };
    // Nothing is popped here, so the walk does all the removing. B turns true with the second
    // pair: that request takes b1 off, finds B's stack used up, marks it and moves on to C. C
    // turns true in the same way when a2 is handed out.
    for (const auto& step : steps) {
        auto pair = walk.next();
        // Asserted because the next line dereferences the optional.
        ASSERT_TRUE(pair);
        EXPECT_EQ(*pair, step.pair);
        EXPECT_EQ(b->terminated, step.b_done);
        EXPECT_EQ(c->terminated, step.c_done);
        EXPECT_EQ(a->terminated, step.a_done);
    }
    // The last context handed out is still on top until the next request.
    EXPECT_EQ(a->ctx_stack, (std::vector<NodePtr>{a1}));
    EXPECT_EQ(walk.next(), std::nullopt);
    EXPECT_TRUE(a->terminated);
    EXPECT_TRUE(a->ctx_stack.empty());
}

TEST(TerminationWalkTest, ContextPoppedByTheConsumerIsNotPoppedAgain) {
    ClientsTree tree;
    ClientNode* n = tree.add_client("h", "1", "", "");
    NodePtr x1 = make_node<Suite>(), x2 = make_node<Job>(), x3 = make_node<Script>();
    for (auto& x : {x1, x2, x3}) tree.push_client_ctx("h", "1", x);

    auto walk = tree.terminate_client("h", "1");
    // Handing out x3 leaves it on the stack, so the pop on the next line takes off x3 and not x2.
    EXPECT_EQ(walk.next(), (ClientCtx{n, x3}));
    tree.pop_client_ctx("h", "1");
    // Had the walk popped again, x2 would be gone and x1 would come next.
    EXPECT_EQ(walk.next(), (ClientCtx{n, x2}));
    EXPECT_EQ(n->ctx_stack, (std::vector<NodePtr>{x1, x2}));
    // This one the consumer leaves in place: the walk removes it itself.
    EXPECT_EQ(walk.next(), (ClientCtx{n, x1}));
    EXPECT_EQ(n->ctx_stack, (std::vector<NodePtr>{x1}));
    tree.pop_client_ctx("h", "1");
    // The consumer has emptied the stack, so this request has nothing to remove and must still
    // mark the node and end.
    EXPECT_EQ(walk.next(), std::nullopt);
    EXPECT_TRUE(n->terminated);
}

TEST(TerminationWalkTest, WholeSubtreesComeChildByChild) {
    // R with children A (with child A1) and B.
    ClientsTree tree;
    ClientNode* r = tree.add_client("h", "R", "", "");
    ClientNode* ca = tree.add_client("h", "A", "h", "R");
    ClientNode* cb = tree.add_client("h", "B", "h", "R");
    // Registered after B, yet its context is expected first: the order follows the tree and not
    // the time of registration.
    ClientNode* ca1 = tree.add_client("h", "A1", "h", "A");
    NodePtr r1 = make_node<Suite>(), a1 = make_node<Script>(), b1 = make_node<Script>(), x1 = make_node<Case>();
    tree.push_client_ctx("h", "R", r1);
    tree.push_client_ctx("h", "A", a1);
    tree.push_client_ctx("h", "B", b1);
    tree.push_client_ctx("h", "A1", x1);

    // Started on the node itself, without the registry's lookup of the client by its pair.
    auto walk = r->terminate();
    EXPECT_EQ(drain(walk, tree, Consumer::Passive), (Pairs{{ca1, x1}, {ca, a1}, {cb, b1}, {r, r1}}));
}

TEST(TerminationWalkTest, WithoutChildrenOnlyTheNodesOwnContextsGo) {
    ClientsTree tree;
    ClientNode* r = tree.add_client("h", "R", "", "");
    ClientNode* kid = tree.add_client("h", "K", "h", "R");
    NodePtr r1 = make_node<Suite>(), k1 = make_node<Script>();
    tree.push_client_ctx("h", "R", r1);
    tree.push_client_ctx("h", "K", k1);

    // False limits the walk to the node's own stack. The child stays live and keeps k1, although
    // its parent is terminated.
    auto walk = r->terminate(false);
    EXPECT_EQ(drain(walk, tree, Consumer::Passive), (Pairs{{r, r1}}));
    EXPECT_TRUE(r->terminated);
    EXPECT_FALSE(kid->terminated);
    EXPECT_EQ(kid->ctx_stack, (std::vector<NodePtr>{k1}));
}

TEST(TerminationWalkTest, NothingHappensUntilTheFirstPairIsAskedFor) {
    ClientsTree tree;
    ClientNode* r = tree.add_client("h", "R", "", "");
    ClientNode* kid = tree.add_client("h", "K", "h", "R");
    tree.push_client_ctx("h", "K", make_node<Script>());
    {
        // Creating the walk must change nothing, and neither must destroying it at the end of this
        // block without a request.
        auto walk = tree.terminate_client("h", "R");
        EXPECT_FALSE(r->terminated);
        EXPECT_FALSE(kid->terminated);
        EXPECT_EQ(tree.get_num_ctxs(), 1);
    }
    EXPECT_FALSE(kid->terminated);
    EXPECT_EQ(tree.get_num_ctxs(), 1);
}

TEST(TerminationWalkTest, SubtreeWithoutContextsIsMarkedOnTheFirstRequest) {
    ClientsTree tree;
    ClientNode* r = tree.add_client("h", "R", "", "");
    ClientNode* kid = tree.add_client("h", "K", "h", "R");
    auto walk = tree.terminate_client("h", "R");
    EXPECT_FALSE(r->terminated);
    // There is no pair to stop at, so this single request goes through the whole subtree, marks
    // both nodes and ends.
    EXPECT_EQ(walk.next(), std::nullopt);
    EXPECT_TRUE(r->terminated);
    EXPECT_TRUE(kid->terminated);
}

TEST(TerminationWalkTest, AbandonedWalkLeavesTheRestLiveAndCanStartOver) {
    ClientsTree tree;
    ClientNode* r = tree.add_client("h", "R", "", "");
    ClientNode* kid = tree.add_client("h", "K", "h", "R");
    NodePtr r1 = make_node<Suite>(), k1 = make_node<Script>(), k2 = make_node<Case>();
    tree.push_client_ctx("h", "R", r1);
    tree.push_client_ctx("h", "K", k1);
    tree.push_client_ctx("h", "K", k2);
    {
        auto walk = tree.terminate_client("h", "R");
        EXPECT_EQ(walk.next(), (ClientCtx{kid, k2}));
        // The consumer gives up here, as after a failed stop.
    }
    EXPECT_FALSE(kid->terminated);
    EXPECT_FALSE(r->terminated);
    // k2 was handed out but its removal waits for the next request, which never came. It is
    // therefore still on the stack, and the second walk hands it out again.
    EXPECT_EQ(kid->ctx_stack, (std::vector<NodePtr>{k1, k2}));

    auto again = tree.terminate_client("h", "R");
    EXPECT_EQ(drain(again, tree, Consumer::PopsThroughRegistry), (Pairs{{kid, k2}, {kid, k1}, {r, r1}}));
    EXPECT_TRUE(r->terminated);
}

TEST(TerminationWalkTest, WalkMayBeMovedMidway) {
    ClientsTree tree;
    ClientNode* r = tree.add_client("h", "R", "", "");
    NodePtr r1 = make_node<Suite>(), r2 = make_node<Job>();
    tree.push_client_ctx("h", "R", r1);
    tree.push_client_ctx("h", "R", r2);
    auto walk = r->terminate();
    EXPECT_EQ(walk.next(), (ClientCtx{r, r2}));
    // The new walk has to take over the fact that r2 is still to be removed. If that were lost,
    // its next request could not get past r2 to r1.
    TerminationWalk moved = std::move(walk);
    EXPECT_EQ(moved.next(), (ClientCtx{r, r1}));
    EXPECT_EQ(moved.next(), std::nullopt);
    EXPECT_TRUE(r->terminated);
}

}  // namespace
