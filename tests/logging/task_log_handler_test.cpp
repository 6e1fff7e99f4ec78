#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "platform/datetime.hpp"
#include "platform/errors.hpp"
#include "platform/logging.hpp"
#include "tests/logging/memory_handler.hpp"

namespace ledgra {
namespace {

namespace fs = std::filesystem;
using platform::get_logger;
using platform::LogLevel;
using platform::TaskLogHandler;

class TaskLogFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::path(::testing::TempDir()) /
              ("tasklog-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        path = (dir / "server.log").string();
    }
    void TearDown() override { fs::remove_all(dir); }

    std::vector<std::string> lines() const {
        std::ifstream in(path);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

    fs::path dir;
    std::string path;
};

TEST_F(TaskLogFile, RecordLayoutKeepsTheMessageWhole) {
    testing::SavedLoggers saved{"tl1.ledgra"};
    auto handler = std::make_shared<TaskLogHandler>(path);
    auto& l = get_logger("tl1.ledgra");
    l.set_level(LogLevel::Debug);
    l.add_handler(handler);
    l.debug("Arguments are: ('100% {}',), {}");
    l.remove_handler(handler);
    auto got = lines();
    ASSERT_EQ(got.size(), 1u);
    // "YYYY-MM-DD HH:MM:SS,mmm - name - LEVEL - message"
    ASSERT_GT(got[0].size(), 24u);
    EXPECT_EQ(got[0][10], ' ');
    EXPECT_EQ(got[0][19], ',');
    EXPECT_EQ(got[0].substr(23), " - tl1.ledgra - DEBUG - Arguments are: ('100% {}',), {}");
}

TEST(TaskLogLine, ShowsTheTimeToTheMillisecond) {
    struct Case {
        platform::CivilTime time;
        const char* stamp;
    };
    const Case cases[] = {
        {{2024, 3, 5, 14, 7, 9, 0}, "2024-03-05 14:07:09,000"},
        {{2024, 3, 5, 14, 7, 9, 7999}, "2024-03-05 14:07:09,007"},
        {{2024, 3, 5, 14, 7, 9, 45000}, "2024-03-05 14:07:09,045"},
        {{2024, 3, 5, 14, 7, 10, 120500}, "2024-03-05 14:07:10,120"},
        {{1999, 12, 31, 23, 59, 59, 999999}, "1999-12-31 23:59:59,999"},
        {{1969, 12, 31, 23, 59, 58, 500000}, "1969-12-31 23:59:58,500"},
    };
    for (const Case& c : cases) {
        const platform::LogRecord record{"a.b", LogLevel::Info, "m", platform::from_civil(c.time)};
        EXPECT_EQ(TaskLogHandler::format(record), std::string(c.stamp) + " - a.b - INFO - m\n");
    }
}

// Lines in a row from other loggers and levels, within one second: each
// line names its own record's logger and level.
TEST(TaskLogLine, NamesEachRecordsOwnLoggerAndLevel) {
    const platform::DateTime time = platform::from_civil({2024, 3, 5, 14, 7, 9, 0});
    const platform::LogRecord records[] = {
        {"a.b", LogLevel::Info, "m1", time},      {"a.b", LogLevel::Debug, "m2", time},
        {"a.bc", LogLevel::Debug, "m3", time},    {"a.b", LogLevel::Debug, "m4", time},
        {"a.b", LogLevel::Critical, "m5", time},  {"a.b", LogLevel::Critical, "m6", time},
    };
    const char* middles[] = {" - a.b - INFO - m1",  " - a.b - DEBUG - m2",    " - a.bc - DEBUG - m3",
                             " - a.b - DEBUG - m4", " - a.b - CRITICAL - m5", " - a.b - CRITICAL - m6"};
    for (size_t i = 0; i < std::size(records); ++i)
        EXPECT_EQ(TaskLogHandler::format(records[i]), std::string("2024-03-05 14:07:09,000") + middles[i] + "\n");
}

// A thread-local whose destructor logs, made before the thread's first
// record: it is destroyed after what the logging keeps for the thread.
struct LastWords {
    ~LastWords() { get_logger("tl7").info("last words"); }
};
thread_local LastWords last_words;

TEST_F(TaskLogFile, ARecordLoggedAsTheThreadEndsIsStillWritten) {
    testing::SavedLoggers saved{"tl7"};
    auto handler = std::make_shared<TaskLogHandler>(path);
    get_logger("tl7").set_level(LogLevel::Debug);
    get_logger("tl7").add_handler(handler);
    std::thread([] {
        static_cast<void>(&last_words);  // made first
        get_logger("tl7").info("first words");
    }).join();
    auto got = lines();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].substr(23), " - tl7 - INFO - first words");
    EXPECT_EQ(got[1].substr(23), " - tl7 - INFO - last words");
}

TEST_F(TaskLogFile, KeepsExistingContentAndWritesNothingOnceClosed) {
    testing::SavedLoggers saved{"tl2"};
    { std::ofstream(path) << "earlier\n"; }
    auto handler = std::make_shared<TaskLogHandler>(path);
    auto& l = get_logger("tl2");
    l.set_level(LogLevel::Debug);
    l.add_handler(handler);
    l.info("kept");
    handler->close();
    l.info("after close");
    handler->close();  // closing twice is harmless
    auto got = lines();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], "earlier");
    EXPECT_NE(got[1].find(" - INFO - kept"), std::string::npos);
}

// Under a batch the records wait and go out together, in order, when it
// ends, also when it ends by an exception, or when it is told to write them
// now; a handler closed meanwhile writes what it was given before.
TEST_F(TaskLogFile, ABatchWritesItsRecordsInOrderWhenItEnds) {
    testing::SavedLoggers saved{"tl4"};
    auto handler = std::make_shared<TaskLogHandler>(path);
    auto& l = get_logger("tl4");
    l.set_level(LogLevel::Debug);
    l.add_handler(handler);
    auto messages = [&] {
        std::vector<std::string> out;
        for (const std::string& line : lines()) out.push_back(line.substr(line.rfind(" - ") + 3));
        return out;
    };
    try {
        platform::LogBatch batch;
        l.debug("first");
        {
            platform::LogBatch inner;  // adds to the outer batch
            l.debug("second");
        }
        EXPECT_TRUE(lines().empty());
        throw std::runtime_error("the request failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(messages(), (std::vector<std::string>{"first", "second"}));
    l.debug("third");  // no batch: at once
    EXPECT_EQ(messages().size(), 3u);
    {
        platform::LogBatch batch;
        l.debug("fourth");
        batch.write_now();  // what was kept goes out; what follows is kept again
        EXPECT_EQ(messages().back(), "fourth");
        l.debug("fifth");
        EXPECT_EQ(messages().back(), "fourth");
    }
    {
        platform::LogBatch batch;
        l.debug("sixth");
        handler->close();
        l.debug("after close");
    }
    l.remove_handler(handler);
    EXPECT_EQ(messages(), (std::vector<std::string>{"first", "second", "third", "fourth", "fifth", "sixth"}));
}

// A batch's records for a file are written once they pass its size mark,
// before the batch ends, in order and in whole lines: a request that logs
// much keeps less than the mark in memory.
TEST_F(TaskLogFile, ABatchWritesWhatPassesItsSizeMarkAtOnce) {
    testing::SavedLoggers saved{"tl6"};
    auto handler = std::make_shared<TaskLogHandler>(path);
    auto& l = get_logger("tl6");
    l.set_level(LogLevel::Debug);
    l.add_handler(handler);
    const std::string pad(1000, 'p');
    const size_t records = 3 * platform::LogBatch::WRITE_AT / pad.size();
    auto expect_in_order = [&](const std::vector<std::string>& written) {
        for (size_t i = 0; i < written.size(); ++i) {
            const std::string& line = written[i];
            ASSERT_EQ(line.substr(line.rfind(" - ") + 3), std::to_string(i) + " " + pad) << "line " << i;
        }
    };
    {
        platform::LogBatch batch;
        for (size_t i = 0; i < records; ++i) l.debug(std::to_string(i) + " " + pad);
        const std::vector<std::string> written = lines();
        expect_in_order(written);
        EXPECT_LT((records - written.size()) * pad.size(), platform::LogBatch::WRITE_AT)
            << written.size() << " of " << records << " records written";
    }
    const std::vector<std::string> written = lines();
    EXPECT_EQ(written.size(), records);
    expect_in_order(written);
    l.remove_handler(handler);
}

TEST_F(TaskLogFile, UnopenablePathFails) {
    EXPECT_THROW(TaskLogHandler((dir / "missing" / "x.log").string()), platform::OSError);
}

// The launcher and the forked server share one handler: no record is lost
// or split.
TEST_F(TaskLogFile, TwoProcessesLoseNoLine) {
    testing::SavedLoggers saved{"tl3"};
    constexpr int kRecords = 2000;
    auto handler = std::make_shared<TaskLogHandler>(path);
    auto& l = get_logger("tl3");
    l.set_level(LogLevel::Debug);
    l.add_handler(handler);
    const std::string pad(300, 'x');  // long records make a torn write visible

    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    const char* who = child == 0 ? "child" : "parent";
    for (int i = 0; i < kRecords; ++i) l.debug(std::string(who) + " record " + std::to_string(i) + " " + pad);
    if (child == 0) ::_exit(0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    l.remove_handler(handler);

    std::set<std::string> seen;
    for (const auto& line : lines()) {
        auto at = line.find(" - tl3 - DEBUG - ");
        ASSERT_NE(at, std::string::npos) << line;
        std::string message = line.substr(at + 17);
        ASSERT_EQ(message.substr(message.size() - pad.size()), pad) << line;
        seen.insert(message);
    }
    EXPECT_EQ(seen.size(), 2u * kRecords);
    EXPECT_EQ(seen.count("child record 1999 " + pad), 1u);
    EXPECT_EQ(seen.count("parent record 0 " + pad), 1u);
}

}  // namespace
}  // namespace ledgra
