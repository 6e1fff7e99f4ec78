// The log-view page map on report trees built directly: the excerpt of a
// section's log stretch, the end time and date, the verdict and totals,
// and the page's failures.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "logview/log_excerpt.hpp"
#include "logview/tracepager.hpp"
#include "containers/testsuite.hpp"
#include "platform/datetime.hpp"
#include "platform/errors.hpp"
#include "results/summary.hpp"
#include "testscript/caseverdict.hpp"
#include "testsuite/taskrun.hpp"
#include "tests/server/server_test_support.hpp"

namespace ledgra {
namespace {

namespace fs = std::filesystem;
using platform::CivilTime;
using testing_support::fresh_dir;

class TempDir : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override { fs::remove_all(dir); }
    fs::path write(const std::string& name, const std::string& bytes) {
        fs::path p = dir / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    fs::path dir = fresh_dir("pagemap");
};

using Excerpts = TempDir;
using PageMapTree = TempDir;

TEST_F(Excerpts, StretchByOffsetAndSize) {
    // "Grüße" holds two two-byte characters; the stretches end on line ends.
    const std::string text = "one\ntwo Grüße\nthree";
    const std::string path = write("a.log", text).string();
    struct Row {
        int64_t begin, size;
        std::string shown;
    } rows[] = {
        {0, -1, text},                      // the record's default size: to the end
        {4, -1, "two Grüße\nthree"},        // from begin to the end
        {4, 12, "two Grüße\n"},             // exactly one line of 12 bytes
        {16, 100, "three"},                 // the file ends first
        {0, 0, ""},                         // nothing written
        {21, 5, ""},                        // begin at the end
        {400, -1, ""},                      // begin past the end
    };
    for (const auto& row : rows) {
        LogExcerpt excerpt = read_log_excerpt(path, row.begin, row.size);
        EXPECT_EQ(excerpt.text, row.shown) << row.begin << "+" << row.size;
        EXPECT_EQ(excerpt.replaced, 0u);
    }
}

TEST_F(Excerpts, LineEndsFoldAndBrokenUtf8IsReplaced) {
    struct Row {
        const char* bytes;
        const char* shown;
        size_t replaced;
    } rows[] = {
        {"a\r\nb\rc\n\r", "a\nb\nc\n\n", 0},
        {"caf\xC3 \xFF\xFE!", "caf\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD!", 3},
        {"cut \xE6\x97", "cut \xEF\xBF\xBD\xEF\xBF\xBD", 2},
        {"surrogate \xED\xA0\x80.", "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD.", 3},
        {"fine 日本 🚀", "fine 日本 🚀", 0},
    };
    for (const auto& row : rows) {
        LogExcerpt excerpt = read_log_excerpt(write("b.log", row.bytes).string(), 0, -1);
        EXPECT_EQ(excerpt.text, row.shown) << row.bytes;
        EXPECT_EQ(excerpt.replaced, row.replaced) << row.bytes;
    }
}

// An excerpt copied from its file in small pieces is the excerpt read
// whole, whatever falls on a piece's end: a carriage return, a CR LF split
// in two, a multi-byte character cut in two, broken bytes. Pieces of 1 to 9
// bytes put each of them on a boundary; the stretches start and end inside
// the file too. The lines counted before the copy are the text's.
TEST_F(Excerpts, CopiedInPiecesIsTheExcerptReadWhole) {
    const std::string files[] = {
        "line\rnext\r\nthird\n",
        "\r\n\r\n\r\r\n\n\r",
        "\nstarts with a line feed, ends with a carriage return\r",
        "Grüße 日本 🚀 ✓ é",
        "caf\xC3 \xFF\xFE cut \xE6\x97",
        "\xED\xA0\x80\xF4\x90\x80\x80\xC0\xAF ok \xF0\x9F\x98",
        "\xE6\x97\r\n\xE6\x97\xA5\r\xF0\x9F\x9A\x80\r\n",
        "\x80\x80\x80\x80\xF0\x80\xC3\r\xE2\x9C",
        "",
    };
    const std::pair<int64_t, int64_t> stretches[] = {{0, -1}, {1, -1}, {2, 9}, {0, 100}};
    for (const std::string& bytes : files) {
        const std::string path = write("pieces.log", bytes).string();
        for (const auto& [begin, size] : stretches) {
            LogExcerpt whole = read_log_excerpt(path, begin, size);
            for (size_t piece = 1; piece <= 9; ++piece) {
                SCOPED_TRACE(::testing::Message() << '"' << bytes << "\" from " << begin << " size " << size
                                                  << " in pieces of " << piece);
                LogStretch stretch = find_log_stretch(path, begin, size, piece);
                EXPECT_EQ(excerpt_height_of_lines(stretch.line_feeds), excerpt_height(whole.text));
                std::string copied;
                size_t replaced = copy_log_stretch(stretch, [&](std::string_view text) { copied += text; }, piece);
                EXPECT_EQ(copied, whole.text);
                EXPECT_EQ(replaced, whole.replaced);
            }
        }
    }
}

// A stretch is copied whole from the very file its lines were counted in.
// A log cut short after it was measured (before the copy, or part way
// through it) or another file renamed over it, even with the same bytes,
// fails the copy with an OSError naming the log; so does a file of the same
// inode number on another device. A log that grew gives the stretch
// measured. A reader that took a short read for more to come would ask for
// the same bytes for ever: each copy must come to an end.
TEST_F(Excerpts, StretchIsCopiedWholeFromTheFileMeasuredOrFails) {
    const std::string bytes = "first\r\nsecond Grüße\nthird\n", shown = "first\nsecond Grüße\nthird\n";
    const fs::path log = dir / "moving.log";
    LogStretch measured;
    auto rename_over = [&](const std::string& with) { fs::rename(write("other.log", with), log); };
    auto grow = [&] { std::ofstream(log, std::ios::binary | std::ios::app) << "more\n"; };
    // No test can place a file of a chosen inode on another device; moving
    // the measured identity there instead is the same to the copy, which
    // compares the two.
    auto same_inode_on_another_device = [&] { ++measured.identity.device; };
    struct Row {
        const char* change;
        std::function<void()> make;
        size_t after_pieces;  // made once this many pieces reached the sink; 0: before the copy
        bool fails;
    } rows[] = {
        {"truncated", [&] { fs::resize_file(log, 0); }, 0, true},
        {"shrunk by its last byte", [&] { fs::resize_file(log, bytes.size() - 1); }, 0, true},
        {"cut short while copied", [&] { fs::resize_file(log, 9); }, 1, true},
        {"another file renamed over it", [&] { rename_over(std::string(bytes.size(), 'x')); }, 0, true},
        {"the same bytes renamed over it", [&] { rename_over(bytes); }, 0, true},
        {"a file of its inode number on another device", same_inode_on_another_device, 0, true},
        {"grown", grow, 0, false},
        {"grown while copied", grow, 1, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.change);
        auto copy = [&] {
            fs::remove(log);
            write("moving.log", bytes);
            measured = find_log_stretch(log.string(), 0, -1, 4);
            if (row.after_pieces == 0) row.make();
            size_t pieces = 0;
            std::string copied;
            copy_log_stretch(
                measured,
                [&](std::string_view text) {
                    copied += text;
                    if (++pieces == row.after_pieces) row.make();
                },
                4);
            return copied;
        };
        ASSERT_TRUE(testing_support::ends_in_child(copy)) << "the copy never ended";
        try {
            EXPECT_EQ(copy(), shown);
            EXPECT_FALSE(row.fails) << "copied";
        } catch (const platform::OSError& e) {
            EXPECT_TRUE(row.fails) << e.str();
            EXPECT_NE(e.str().find("changed while the page was written"), std::string::npos) << e.str();
            EXPECT_NE(e.str().find(log.string()), std::string::npos) << e.str();
        }
    }
}

// A sparse log (grown by truncate, written to again after): its holes read
// as the zeros they hold, whole or in pieces of any size; the carriage
// returns before them and the line feed after one are line ends of their own.
TEST_F(Excerpts, HolesOfASparseLogReadAsZeros) {
    const fs::path log = write("sparse.log", "start\r");
    fs::resize_file(log, 65'536);
    std::ofstream(log, std::ios::binary | std::ios::app) << "\nmiddle\r";
    fs::resize_file(log, 300'000);
    std::ofstream(log, std::ios::binary | std::ios::app) << "end";
    const std::string shown = "start\n" + std::string(65'536 - 6, '\0') + "\nmiddle\n" +
                              std::string(300'000 - 65'536 - 8, '\0') + "end";
    EXPECT_EQ(read_log_excerpt(log.string(), 0, -1).text, shown);
    for (size_t piece : {size_t{1000}, size_t{4096}, size_t{70'000}, LOG_PIECE}) {
        LogStretch stretch = find_log_stretch(log.string(), 0, -1, piece);
        EXPECT_EQ(stretch.line_feeds, 3) << piece;
        std::string copied;
        copy_log_stretch(stretch, [&](std::string_view text) { copied += text; }, piece);
        EXPECT_TRUE(copied == shown) << piece;
    }
}

TEST(ExcerptHeight, LineFeedsPlusTwoTimesFourteen) {
    EXPECT_EQ(excerpt_height(""), 28);
    EXPECT_EQ(excerpt_height("a\nb\nc\n"), 70);
    EXPECT_EQ(excerpt_height("a\nb\nc\nd"), 70);
}

// (A FIFO is tried by the request test, which can rescue a read that waits.)
TEST_F(Excerpts, OnlyRegularFilesAreRead) {
    fs::create_directories(dir / "sub");
    struct Row {
        std::string path;
        int64_t begin;
        std::string kind, says;
    } rows[] = {
        {write("c.log", "x").string(), -1, "ValueError", "negative"},
        {(dir / "missing.log").string(), 0, "OSError", "No such file"},
        {"", 0, "OSError", "No such file"},
        {(dir / "sub").string(), 0, "OSError", "not a regular file"},
        {"/dev/zero", 0, "OSError", "not a regular file"},
    };
    // Read whole, or found to be copied in pieces.
    const std::function<void(const std::string&, int64_t)> readers[] = {
        [](const std::string& path, int64_t begin) { read_log_excerpt(path, begin, -1); },
        [](const std::string& path, int64_t begin) { find_log_stretch(path, begin, -1); }};
    for (const auto& read : readers) {
        for (const auto& row : rows) {
            try {
                read(row.path, row.begin);
                ADD_FAILURE() << row.path << " was read";
            } catch (const platform::Exception& e) {
                EXPECT_EQ(e.kind(), row.kind) << row.path;
                EXPECT_NE(e.str().find(row.says), std::string::npos) << row.path << ": " << e.str();
            }
        }
    }
}

// A testsuite whose job run stopped at `stop`, with the counters given.
std::shared_ptr<TestSuite> suite_at(DateTime stop, const Map& counters = {}) {
    auto suite = make_node<TestSuite>();
    suite->taskrun()->set("stoptime", stop);
    suite->taskrun()->set("runtime", Duration{(26 * 3600 + 3 * 60 + 4) * 1'000'000LL});
    suite->get_node<Summary>("summary")->set_args(counters);
    return suite;
}

DateTime at(int y, int mo, int d, int h, int mi, int s, int us) {
    return platform::from_civil(CivilTime{y, mo, d, h, mi, s, us});
}

TEST(PageMapTimes, EndTimeRoundsUpAndDateKeepsTheStopDay) {
    struct Row {
        DateTime stop, end;
        const char* date;
    } rows[] = {
        {at(2024, 3, 5, 10, 15, 30, 0), at(2024, 3, 5, 10, 15, 30, 0), "2024-03-05"},
        {at(2024, 3, 5, 10, 15, 30, 1), at(2024, 3, 5, 10, 15, 31, 0), "2024-03-05"},
        {at(2024, 12, 31, 23, 59, 59, 500000), at(2025, 1, 1, 0, 0, 0, 0), "2024-12-31"},
    };
    for (const auto& row : rows) {
        Map page = log_view_page_map(suite_at(row.stop));
        EXPECT_EQ(page.at("end_time"), Value(row.end)) << row.date;
        EXPECT_EQ(page.at("date"), Value(row.date));
        EXPECT_EQ(page.at("runtime"), Value("1 day, 2:03:04"));
        EXPECT_EQ(page.at("testscripts"), Value(List{}));
    }
}

TEST(PageMapVerdict, CountersGiveVerdictAndTotals) {
    struct Row {
        Map counters;
        const char* verdict;
        int pass, fail;
    } rows[] = {
        {{}, "PASSED", 0, 0},
        {{{"skipped", 4}}, "PASSED", 0, 0},  // skipped never outweighs passed, and counts in no total
        {{{"passed", 2}, {"passx", 3}}, "PASSED", 5, 0},
        {{{"unknown", 1}, {"never_ran", 1}}, "PASSED", 0, 0},
        {{{"blocked", 1}, {"skipped", 1}}, "BLOCKED", 0, 1},
        {{{"failed", 1}, {"blocked", 2}}, "FAILED", 0, 3},
        {{{"failed", 1}, {"errored", 1}}, "ERRORED", 0, 2},
        {{{"aborted", 1}, {"errored", 1}, {"failed", 1}, {"passed", 1}}, "ABORTED", 1, 3},
        {{{"failed", "2"}, {"passed", "1"}}, "FAILED", 1, 2},  // counters a client set as texts of digits
    };
    for (const auto& row : rows) {
        Map page = log_view_page_map(suite_at(at(2024, 3, 5, 1, 2, 3, 0), row.counters));
        SCOPED_TRACE(row.verdict);
        EXPECT_EQ(page.at("overall_result"), Value(row.verdict));
        EXPECT_EQ(page.at("total_pass"), Value(row.pass));
        EXPECT_EQ(page.at("total_fail"), Value(row.fail));
    }
}

TEST_F(PageMapTree, CommonVerifyAndModifyNeverShowAndEmptyScriptsStay) {
    auto suite = suite_at(at(2024, 3, 5, 1, 2, 3, 0));
    auto script = make_node<TestScript>((dir / "s.log").string(), platform::LoggingMode::SingleFile());
    std::dynamic_pointer_cast<TaskRun>(suite->taskrun())->add_testscript(script, Value("t1"));
    script->add_casephase(Map{{"sectionid", "commonVerify"}});
    script->add_casephase(Map{{"sectionid", "commonModify"}});
    Map page = log_view_page_map(suite);
    const Map& entry = page.at("testscripts").as_list().at(0).as_map();
    EXPECT_EQ(entry.at("id"), Value("t1"));
    EXPECT_EQ(entry.at("testcases"), Value(List{}));
}

TEST_F(PageMapTree, PageFailsWholeOnAnythingItCannotRead) {
    auto suite = suite_at(at(2024, 3, 5, 1, 2, 3, 0));
    auto script = make_node<TestScript>((dir / "s.log").string(), platform::LoggingMode::SingleFile());
    std::dynamic_pointer_cast<TaskRun>(suite->taskrun())->add_testscript(script, Value("t1"));
    auto tc = std::dynamic_pointer_cast<CaseVerdict>(script->add_testcase(Map{{"tcid", "tc1"}}));
    auto section = tc->add_casephase(Map{{"sectionid", "s1"}});
    auto record = section->get_node<LedgraNode>("logfile");
    record->set("filepath", write("s.log", "line\n").string());

    struct Row {
        Value begin, size;
        const char* kind;
    } rows[] = {
        {Value(0), Value(-1), nullptr},
        // Truth values count as 1 and 0, as the setters' check reads them.
        {Value(true), Value(false), nullptr},
        {Value(false), Value(true), nullptr},
        // So do texts of whole numbers, which the log record also accepts.
        {Value("0"), Value(-1), nullptr},
        {Value(0), Value(" 5 "), nullptr},
        {Value("x"), Value(-1), "ValueError"},
        {Value(0), Value(List{}), "TypeError"},
        {Value(-3), Value(-1), "ValueError"},
    };
    for (const auto& row : rows) {
        record->attrs->set("begin", row.begin);
        record->attrs->set("size", row.size);
        std::string kind;
        try {
            generate_html(suite);
        } catch (const platform::Exception& e) {
            kind = e.kind();
        }
        EXPECT_EQ(kind, row.kind ? row.kind : "")
            << platform::quoted_form(row.begin) << " " << platform::quoted_form(row.size);
    }
    // Only the testsuite has a job run.
    EXPECT_THROW(log_view_page_map(script), platform::AttributeError);
    EXPECT_THROW(log_view_page_map(tc), platform::AttributeError);
}

// The page of a run whose sections show every kind of excerpt: line ends
// of each kind (one at a stretch's end, one at its start), markup and
// quotes, broken and cut UTF-8, an empty stretch, one to the end of the
// file, one in a second testscript. Compared with a golden page
// (LEDGRA_UPDATE_GOLDEN=1 rewrites it).
TEST_F(PageMapTree, PageOfEveryKindOfExcerptIsTheGoldenPage) {
    auto suite = suite_at(at(2024, 3, 5, 1, 2, 3, 250000), Map{{"passed", 1}, {"failed", 1}});
    const std::string log = (dir / "s.log").string();
    auto script = make_node<TestScript>(log, platform::LoggingMode::SingleFile());
    std::dynamic_pointer_cast<TaskRun>(suite->taskrun())->add_testscript(script, Value("task-1"));
    const struct {
        const char* section;
        std::string bytes;
        bool to_the_end;
    } rows[] = {
        {"plain", "one line\nand another\n", false},
        {"line-ends", "dos\r\nold mac\runix\n\n\ra stray CR at the end\r", false},
        {"crlf-first", "\nCRLF split by the stretch\r\n", false},
        {"markup", "<b class=\"x\">Tom & 'Jerry'</b> &amp; &lt;\n", false},
        {"broken", std::string("caf\xC3 \xFF\xFE cut \xE6\x97 ") + "\xED\xA0\x80 \xF4\x90\x80\x80 \xC0\xAF ok 日本 🚀",
         false},
        {"empty", "", false},
        {"rest", "to the end\r\nof the file", true},
    };
    std::string bytes;
    auto tc =
        std::dynamic_pointer_cast<CaseVerdict>(script->add_testcase(Map{{"tcid", "tc1"}, {"name", "every kind"}}));
    tc->get_node<LedgraNode>("result")->set("value", "failed");
    for (const auto& row : rows) {
        auto section = tc->add_casephase(Map{{"sectionid", row.section}});
        auto record = section->get_node<LedgraNode>("logfile");
        record->set("filepath", log);
        record->attrs->set("begin", static_cast<int64_t>(bytes.size()));
        record->attrs->set("size", row.to_the_end ? int64_t{-1} : static_cast<int64_t>(row.bytes.size()));
        const char* word = row.section == std::string("broken") ? "failed" : "passed";
        section->get_node<LedgraNode>("result")->set("value", word);
        bytes += row.bytes;
    }
    // A second testscript, whose section's stretch lies in the first one's log.
    auto second = make_node<TestScript>(log, platform::LoggingMode::SingleFile());
    std::dynamic_pointer_cast<TaskRun>(suite->taskrun())->add_testscript(second, Value("task-2"));
    auto tc2 = std::dynamic_pointer_cast<CaseVerdict>(second->add_testcase(Map{{"tcid", "tc2"}}));
    tc2->get_node<LedgraNode>("result")->set("value", "passed");
    auto section = tc2->add_casephase(Map{{"sectionid", "second"}});
    section->get_node<LedgraNode>("result")->set("value", "passed");
    auto record = section->get_node<LedgraNode>("logfile");
    record->set("filepath", log);
    record->attrs->set("begin", int64_t{9});
    record->attrs->set("size", int64_t{7});
    write("s.log", bytes);
    PageNotes notes;
    testing_support::expect_golden(generate_html(suite, &notes),
                                   fs::path(LEDGRA_SOURCE_DIR) / "tests/logview/golden/log_view_page.html");
    EXPECT_EQ(notes.replaced, 11u);
    EXPECT_EQ(notes.first_repaired, log + " from byte " + std::to_string(rows[0].bytes.size() + rows[1].bytes.size() +
                                                                         rows[2].bytes.size() + rows[3].bytes.size()));
}

// A section whose log grew by 24 MiB reaches the page's sink in pieces of
// a few megabytes at most: neither the excerpt nor the page is held whole.
TEST_F(PageMapTree, LargeExcerptReachesTheSinkInBoundedPieces) {
    auto suite = suite_at(at(2024, 3, 5, 1, 2, 3, 0));
    const fs::path log = write("grown.log", "before\n");
    auto script = make_node<TestScript>(log.string(), platform::LoggingMode::SingleFile());
    std::dynamic_pointer_cast<TaskRun>(suite->taskrun())->add_testscript(script, Value("t1"));
    auto tc = std::dynamic_pointer_cast<CaseVerdict>(script->add_testcase(Map{{"tcid", "tc1"}}));
    auto record = tc->add_casephase(Map{{"sectionid", "grows"}})->get_node<LedgraNode>("logfile");
    record->set("filepath", log.string());
    record->attrs->set("begin", int64_t{7});
    record->attrs->set("size", int64_t{-1});
    const uintmax_t grown = 24u << 20;
    fs::resize_file(log, 7 + grown);
    size_t largest = 0, total = 0;
    generate_html(suite, [&](std::string_view piece) {
        largest = std::max(largest, piece.size());
        total += piece.size();
    });
    EXPECT_GT(total, grown);
    EXPECT_LE(largest, size_t{4} << 20);
}

}  // namespace
}  // namespace ledgra
