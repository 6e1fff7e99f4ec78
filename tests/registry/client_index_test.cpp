// A client is found by its (host, pid) as the values compare: a pid sent as
// an integer by one request and as the same number of another kind by the
// next names the same client, while text of the same digits does not.
#include <gtest/gtest.h>

#include "tests/registry/test_contexts.hpp"

namespace {

TEST(ClientIndex, EqualPairsOfAnyKindFindTheSameClient) {
    const struct {
        Value registered, asked;
        bool same;
    } cases[] = {
        {Value(42), Value(42.0), true},   {Value(42.0), Value(42), true}, {Value(1), Value(true), true},
        {Value(0), Value(-0.0), true},    {Value(42), Value("42"), false}, {Value("42"), Value("42"), true},
        {Value(List{1, "a"}), Value(List{1.0, "a"}), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::quoted_form(c.registered) + " asked as " + platform::quoted_form(c.asked));
        ClientsTree tree;
        tree.add_client("h", "runner", "", "");
        ClientNode* node = tree.add_client("h", c.registered, "h", "runner");
        EXPECT_EQ(tree.find_client("h", c.asked), c.same ? node : nullptr);
        // Registering under the other form adds a client only when it is another.
        tree.add_client("h", c.asked, "h", "runner");
        EXPECT_EQ(tree.size, c.same ? 2 : 3);
        // A child names its parent in the other form.
        EXPECT_EQ(tree.add_client("h", "child", "h", c.asked)->parent, tree.find_client("h", c.asked));
    }
}

}  // namespace
