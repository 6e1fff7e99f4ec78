// The id index behind the look-ups of testcases, subtests, sections and
// steps: it must find exactly what a scan of the list finds, as the list
// grows, shrinks and its elements change their ids.
#include <gtest/gtest.h>

#include "toplevel/id_index.hpp"

namespace ledgra {
namespace {

Value id_of(const LedgraNode& n) { return n.get("id"); }

NodePtr element(const Value& id) {
    auto n = make_node<LedgraNode>();
    n->set("id", id);
    return n;
}

// A list of `count` elements with ids "e0", "e1", ...
List numbered(int count) {
    List items;
    for (int i = 0; i < count; ++i) items.push_back(element("e" + std::to_string(i)));
    return items;
}

// Renames an element as its setters do: under an IdWatch.
void rename(const NodePtr& n, const Value& id) {
    IdWatch watch(*n, [&n] { return n->get("id"); });
    n->set("id", id);
}

// Position in `items` of what the index finds, -1 for nothing.
int found_at(IdIndex& index, const List& items, const Value& id) {
    NodePtr hit = index.find<LedgraNode>(items, id, id_of);
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].node_as<LedgraNode>() == hit) return static_cast<int>(i);
    return hit ? -2 : -1;
}

TEST(IdIndex, FindsWhatAScanFinds) {
    for (int size : {3, 40}) {  // scanned, and indexed
        SCOPED_TRACE(size);
        IdIndex index;
        List items = numbered(size);
        EXPECT_EQ(found_at(index, items, "e0"), 0);
        EXPECT_EQ(found_at(index, items, "e" + std::to_string(size - 1)), size - 1);
        EXPECT_EQ(found_at(index, items, "missing"), -1);

        // A later duplicate is never the one found.
        items.push_back(element("e1"));
        EXPECT_EQ(found_at(index, items, "e1"), 1);
        // Elements appended after a look-up are found.
        items.push_back(element("late"));
        EXPECT_EQ(found_at(index, items, "late"), size + 1);
        // An element taken back off the end is no longer found; its successor is.
        items.pop_back();
        EXPECT_EQ(found_at(index, items, "late"), -1);
        items.push_back(element("later"));
        EXPECT_EQ(found_at(index, items, "later"), size + 1);
        // Ids that are not texts are compared as values.
        items.push_back(element(7));
        EXPECT_EQ(found_at(index, items, 7), size + 2);
    }
}

// The last element taken back and another put in its place, with no
// look-up between: the list is as long as before, yet its end changed.
TEST(IdIndex, SeesTheLastElementReplacedBetweenLookUps) {
    IdIndex index;
    List items = numbered(40);
    EXPECT_EQ(found_at(index, items, "e39"), 39);
    items.pop_back();
    items.push_back(element("other"));
    EXPECT_EQ(found_at(index, items, "other"), 39);
    EXPECT_EQ(found_at(index, items, "e39"), -1);
}

TEST(IdIndex, FollowsRenamedElements) {
    IdIndex index;
    List items = numbered(40);
    EXPECT_EQ(found_at(index, items, "e30"), 30);
    NodePtr e30 = items[30].node_as<LedgraNode>();
    rename(e30, "moved");
    EXPECT_EQ(found_at(index, items, "moved"), 30);
    EXPECT_EQ(found_at(index, items, "e30"), -1);
    // Renamed onto an id an earlier element holds: the earlier one is first.
    rename(e30, "e2");
    EXPECT_EQ(found_at(index, items, "e2"), 2);
    // Renamed away, the later holder of the id becomes the first.
    rename(items[2].node_as<LedgraNode>(), "gone");
    EXPECT_EQ(found_at(index, items, "e2"), 30);
}

}  // namespace
}  // namespace ledgra
