// A chain of clients, each registered under the one before, as deep as a long
// run of nested client processes makes it: every walk of the registry must
// reach its end without running out of stack. The tests run on a stack of
// 512 KiB, far less than a walk recursing once per client would need.
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <memory>
#include <string>

#include "tests/registry/test_contexts.hpp"

namespace {

constexpr int DEPTH = 200'000;

// Runs `fn` on a thread of its own with a stack of 512 KiB.
void on_small_stack(const std::function<void()>& fn) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 512 << 10);
    pthread_t thread;
    auto run = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&fn)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

// Clients "0" .. DEPTH-1 of host h, each under the one before; every
// thousandth holds a context of its own.
struct DeepChain : testing::Test {
    std::unique_ptr<ClientsTree> owned = std::make_unique<ClientsTree>();
    ClientsTree& tree = *owned;
    std::vector<NodePtr> contexts;

    void SetUp() override {
        for (int i = 0; i < DEPTH; ++i) {
            tree.add_client("h", std::to_string(i), "h", i == 0 ? "" : std::to_string(i - 1));
            if (i % 1000 == 999) {
                contexts.push_back(make_node<Script>());
                tree.push_client_ctx("h", std::to_string(i), contexts.back());
            }
        }
    }
    // The nodes are freed on the small stack too.
    void TearDown() override {
        on_small_stack([this] { owned.reset(); });
    }
};

TEST_F(DeepChain, EveryClientIsFoundUnderTheOneBefore) {
    on_small_stack([&] {
        ASSERT_EQ(tree.size, DEPTH);
        for (int i = 1; i < DEPTH; ++i) {
            ClientNode* node = tree.find_client("h", std::to_string(i));
            ASSERT_NE(node, nullptr) << i;
            ASSERT_EQ(node->parent, tree.find_client("h", std::to_string(i - 1))) << i;
        }
        // Registering again finds the deepest, and adds nothing.
        const std::string last = std::to_string(DEPTH - 1);
        EXPECT_EQ(tree.add_client("h", last, "h", "0"), tree.find_client("h", last));
        EXPECT_EQ(tree.size, DEPTH);
    });
}

TEST_F(DeepChain, DeepestWorksInItsNearestAncestorsContextAndEveryContextCounts) {
    on_small_stack([&] {
        EXPECT_EQ(tree.get_client_ctx("h", std::to_string(DEPTH - 1)), contexts.back());
        EXPECT_EQ(tree.get_client_ctx("h", "998"), nullptr);
        EXPECT_EQ(tree.get_num_ctxs(), DEPTH / 1000);
        EXPECT_EQ(ClientsTree::_get_num_ctxs(*tree.find_client("h", "1000")), DEPTH / 1000 - 1);
    });
}

TEST_F(DeepChain, TerminationHandsOutTheDeepestContextsFirst) {
    on_small_stack([&] {
        auto walk = tree.terminate_client("h", "0");
        std::vector<NodePtr> seen;
        while (auto pair = walk.next()) {
            EXPECT_EQ(pair->first->ctx_stack.back(), pair->second);
            seen.push_back(pair->second);
        }
        EXPECT_EQ(seen, std::vector<NodePtr>(contexts.rbegin(), contexts.rend()));
        EXPECT_EQ(tree.get_num_ctxs(), 0);
        EXPECT_TRUE(tree.find_client("h", std::to_string(DEPTH - 1))->terminated);
        EXPECT_TRUE(tree.root->terminated);
    });
}

// The printout of a chain grows with the square of its depth (a tab per
// level on each line), so it is checked whole at a depth it can be read at.
TEST(ClientsTreeChain, PrintsEachClientOneTabDeeperThanItsParent) {
    constexpr int PRINTED = 5'000;
    ClientsTree tree;
    std::string expected;
    for (int i = 0; i < PRINTED; ++i) {
        tree.add_client("h", i, "h", i - 1);
        expected += std::string(static_cast<std::size_t>(i), '\t') + "Client (h, " + std::to_string(i) + ", stack [])\n";
    }
    on_small_stack([&] { EXPECT_TRUE(tree.str() == expected) << "the printout differs"; });
}

}  // namespace
