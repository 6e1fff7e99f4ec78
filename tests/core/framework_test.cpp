/*
 * Exercises a file-size query, a name-keyed attribute store, a counter's map view and the merging
 * of result values. The tests share no state, so they can run in any order. Just the first one
 * touches the disk, under a name that carries the process id so that parallel runs don't collide.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/errors.hpp"
#include "platform/framework.hpp"

using namespace ledgra;
using namespace ledgra::platform;

TEST(FrameworkTest, FileSizeIsReadAnewAndFailsForAMissingFile) {
    const std::string path =
        (std::filesystem::temp_directory_path() / ("ledgra_size_" + std::to_string(::getpid()))).string();
    { std::ofstream(path) << std::string(10, 'a'); }
    // Each stream is a temporary that closes at its semicolon, so the bytes are on file before the
    // size is read: 10 here, 17 after the append. A remembered size would give a difference of 0.
    int64_t before = get_file_size(path);
    { std::ofstream(path, std::ios::app) << std::string(7, 'b'); }
    EXPECT_EQ(get_file_size(path) - before, 7);
    std::filesystem::remove(path);
    EXPECT_THROW(get_file_size(path), OSError);
}

TEST(FrameworkTest, AttrDictReadsByNameAndFailsForAnUnknownOne) {
    AttrDict d{{"a", 1}, {"b", 2}};
    EXPECT_EQ(d.get("b"), Value(2));
    EXPECT_THROW(d.get("c"), AttributeError);
}

// The view is the nine counters and the two figures derived from them; the
// weight is read apart from it.
TEST(FrameworkTest, ResultCounterMapViewFollowsTheCounters) {
    ResultCounter alone;
    alone.weight = 0.5;
    Map view = alone.as_map();
    for (const auto& name : ResultCounter::counter_names()) EXPECT_EQ(view.at(name), Value(0)) << name;
    EXPECT_EQ(view.at("total"), Value(0));
    EXPECT_TRUE(view.contains("success_rate"));
    EXPECT_FALSE(view.contains("weight"));
    // With the names found above, an equal size rules out further keys.
    EXPECT_EQ(view.size(), ResultCounter::counter_names().size() + 2);
}

TEST(FrameworkTest, ResultValuesCombineTowardsTheMoreSevere) {
    struct Case {
        std::vector<ResultValue> added;
        std::string text;
    };
    // Order matters in the fourth case: a later failed must not lower errored. Blocked is ranked
    // against passed alone.
    const Case cases[] = {
        {{}, "passed"},
        {{ResultValue::Failed()}, "failed"},
        {{ResultValue::Failed(), ResultValue::Errored(), ResultValue::Aborted()}, "aborted"},
        {{ResultValue::Errored(), ResultValue::Failed()}, "errored"},
        {{ResultValue::Blocked()}, "blocked"},
    };
    for (const auto& c : cases) {
        ResultValue verdict = ResultValue::Passed();
        for (const auto& r : c.added) verdict += r;
        EXPECT_EQ(verdict.text(), c.text);
    }
}
