// The search of a log read in pieces answers as a search of the whole text
// would, however the pieces cut the file: through multi-byte characters,
// broken UTF-8, carriage-return line ends and the needle itself.
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logview/log_excerpt.hpp"
#include "logview/log_search.hpp"
#include "platform/errors.hpp"
#include "tests/logview/change_after_measuring.hpp"
#include "tests/server/server_test_support.hpp"

namespace ledgra {
namespace {

namespace fs = std::filesystem;

// Logs whose bytes pieces of 1 to 7 bytes cut in every way.
const char* const LOGS[] = {
    "",
    "plain ascii record\n",
    "Zürich 設定 ✓ 🚀 end\n",
    // One log, its text written on two lines.
    ("bad \xFF\xFE bytes \xC3 cut \xE2\x82 and \xF0\x9F\x9A overlong \xC0\xAF surrogate \xED\xA0\x80 "
     "big \xF4\x90\x80\x80!"),
    "dos\r\nold mac\runix\n\r\r\n\n\r",
    "ends in a cut sequence \xE2\x82",
    "ends in a carriage return\r",
    "\xF0\x9F\x9A\x80\r\n\xC3\xA9\r\xF0\x9F",
};

// Every stretch of the whole text is found, each in any piece size, and
// stretches with a byte changed are found exactly when the whole text holds them.
TEST(LogSearch, PiecesAnswerAsTheWholeText) {
    fs::path dir = testing_support::fresh_dir("log-search");
    fs::create_directories(dir);
    int number = 0;
    for (const std::string log : LOGS) {
        fs::path path = dir / ("log" + std::to_string(number++));
        std::ofstream(path, std::ios::binary) << log;
        const std::string whole = read_log_excerpt(path.string(), 0, -1).text;
        std::vector<std::string> needles = {"", "absent", "\r", "\n\n", "\xEF\xBF\xBD\xEF\xBF\xBD", whole, whole + "x"};
        // Stretches up to twice the longest character, across every cut.
        for (size_t begin = 0; begin < whole.size(); ++begin)
            for (size_t size = 1; size <= 8 && begin + size <= whole.size(); ++size) {
                needles.push_back(whole.substr(begin, size));
                std::string changed = whole.substr(begin, size);
                changed.back() = static_cast<char>(changed.back() ^ 0x01);
                needles.push_back(changed);
            }
        for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{4}, size_t{7}, LOG_SEARCH_PIECE})
            for (const std::string& needle : needles)
                ASSERT_EQ(log_contains(path.string(), needle, piece), whole.find(needle) != std::string::npos)
                    << "log " << testing::PrintToString(log) << ", piece " << piece << ", needle "
                    << testing::PrintToString(needle);
    }
}

// A log cut short while it is searched (here after the search took its
// end, before it read a piece) fails the search with an OSError naming it,
// unless what was sought was found before the cut; it never goes on asking
// for bytes that are gone. A log that grew is searched to the end it had.
TEST(LogSearch, LogCutShortWhileSearchedFailsOrAnswersWhatItFound) {
    fs::path dir = testing_support::fresh_dir("log-search-cut");
    fs::create_directories(dir);
    const fs::path log = dir / "server.log";
    const std::string bytes = "one record\nsecond record\nthe last record\n";
    auto cut_to = [&](size_t size) { return [&log, size] { fs::resize_file(log, size); }; };
    auto grow = [&] { std::ofstream(log, std::ios::binary | std::ios::app) << "appended\n"; };
    struct Row {
        const char* change;
        std::function<void()> make;
        std::string needle;
        std::optional<bool> found;  // none: the search fails
    } rows[] = {
        {"truncated", cut_to(0), "absent", std::nullopt},
        {"cut in the middle", cut_to(bytes.size() / 2), "absent", std::nullopt},
        {"cut by its last byte", cut_to(bytes.size() - 1), "absent", std::nullopt},
        {"cut after what is sought", cut_to(bytes.size() / 2), "one record", true},
        {"grown", grow, "the last record", true},
        {"grown", grow, "appended", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.change) + ", searching for " + row.needle);
        testing_support::ChangeAfterMeasuring change(row.make);
        auto search = [&] {
            std::ofstream(log, std::ios::binary) << bytes;
            return log_contains(log.string(), row.needle, 4);
        };
        ASSERT_TRUE(testing_support::ends_in_child([&] { search(); })) << "the search never ended";
        try {
            bool found = search();
            EXPECT_EQ(std::optional<bool>(found), row.found);
        } catch (const platform::OSError& e) {
            EXPECT_FALSE(row.found.has_value()) << e.str();
            EXPECT_NE(e.str().find("changed while it was searched"), std::string::npos) << e.str();
            EXPECT_NE(e.str().find(log.string()), std::string::npos) << e.str();
        }
    }
}

TEST(LogSearch, FileThatCannotBeReadAsALogFails) {
    fs::path dir = testing_support::fresh_dir("log-search-bad");
    fs::create_directories(dir);
    for (const fs::path& path : {dir / "missing", dir}) {
        EXPECT_THROW(log_contains(path.string(), "x"), platform::OSError) << path;
        EXPECT_THROW(log_contains(path.string(), ""), platform::OSError) << path;
    }
}

}  // namespace
}  // namespace ledgra
