// Log positions of testcases and subtests: recorded in the init-info's
// log-file record, and only while the run logs into one file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "infra/infra.hpp"
#include "containers/testsuite.hpp"
#include "platform/errors.hpp"
#include "testscript/caseverdict.hpp"

using namespace ledgra;

namespace {

class LogOffsets : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = (std::filesystem::temp_directory_path() /
                 ("ledgra_offsets_" + std::string(info->name()) + "_" + std::to_string(::getpid()) + ".log"))
                    .string();
        std::filesystem::remove(path_);
    }
    void TearDown() override { std::filesystem::remove(path_); }

    void append(size_t bytes) {
        std::ofstream out(path_, std::ios::app | std::ios::binary);
        out << std::string(bytes, 'x');
    }
    static std::shared_ptr<LogFile> record(const VerdictCore& element) {
        return element.initinfo()->get_node<LogFile>("logfile");
    }
    static Value begin_of(const VerdictCore& e) { return record(e)->attrs->at("begin"); }
    static Value size_of(const VerdictCore& e) { return record(e)->attrs->at("size"); }
    std::shared_ptr<TestScript> script(Value mode) { return make_node<TestScript>(path_, std::move(mode)); }

    std::string path_;
};

}  // namespace

TEST_F(LogOffsets, SingleFileModeRecordsBeginAndSize) {
    auto ts = script(platform::LoggingMode::SingleFile());
    append(1000);
    auto tc = make_node<CaseVerdict>("tc1", Map{}, ts);
    tc->start_logfile(path_);
    EXPECT_EQ(record(*tc)->get("filepath"), Value(path_));
    EXPECT_EQ(begin_of(*tc), Value(1000));
    append(300);
    auto st = tc->add_subtest(Map{{"subtcid", "st1"}});
    st->start_logfile(path_);
    st->set_parent(tc);
    EXPECT_EQ(begin_of(*st), Value(1300));
    append(200);
    EXPECT_FALSE(st->stop_logfile()) << "a log measured is handed back as nothing";
    EXPECT_FALSE(tc->stop_logfile());
    EXPECT_EQ(size_of(*st), Value(200));
    EXPECT_EQ(size_of(*tc), Value(500));
}

TEST_F(LogOffsets, ClientSetBeginAsTextIsReadAsANumber) {
    auto ts = script(platform::LoggingMode::SingleFile());
    append(1500);
    auto tc = make_node<CaseVerdict>("tc1", Map{}, ts);
    tc->start_logfile(path_);
    record(*tc)->set_args(Map{{"begin", "200"}});
    tc->stop_logfile();
    EXPECT_EQ(size_of(*tc), Value(1300));

    // A text that is no number is refused when it is set, so ending the
    // testcase never meets it.
    EXPECT_THROW(record(*tc)->set_args(Map{{"begin", "twelve"}}), platform::ValueError);
    EXPECT_EQ(record(*tc)->attrs->at("begin"), Value("200"));
    append(100);
    tc->stop_logfile();
    EXPECT_EQ(size_of(*tc), Value(1400));

    // The setters bound a begin; one stored past them, whose size would
    // leave 64 bits, fails the stop and leaves the size alone.
    for (const Value& begin : {Value(INT64_MIN), Value("-9223372036854775808")}) {
        record(*tc)->attrs->set("begin", begin);
        EXPECT_THROW(tc->stop_logfile(), platform::ValueError) << platform::quoted_form(begin);
        EXPECT_EQ(size_of(*tc), Value(1400));
    }
}

TEST_F(LogOffsets, FilePerTestcaseModeRecordsOnlyThePath) {
    // The per-testcase log file need not exist yet when a linked testcase opens.
    auto ts = script(platform::LoggingMode::FilePerTestcase());
    auto tc = make_node<CaseVerdict>("tc1", Map{}, ts);
    tc->start_logfile(path_);
    auto st = tc->add_subtest(Map{{"subtcid", "st1"}});
    st->set_parent(tc);
    st->start_logfile(path_);
    append(700);
    tc->stop_logfile();
    st->stop_logfile();
    for (const VerdictCore* e : {static_cast<VerdictCore*>(tc.get()), static_cast<VerdictCore*>(st.get())}) {
        EXPECT_EQ(record(*e)->get("filepath"), Value(path_));
        EXPECT_EQ(begin_of(*e), Value(0));
        EXPECT_EQ(size_of(*e), Value(-1));
    }
}

// An element not linked yet sees the single-file default: its begin is
// measured whatever the run's mode, and a log that does not exist fails it.
TEST_F(LogOffsets, AnUnlinkedElementOnlySeesTheDefaultMode) {
    auto ts = script(platform::LoggingMode::FilePerTestcase());
    auto unlinked = make_node<CaseVerdict>("tc1");
    EXPECT_EQ(unlinked->get_logging_mode(), platform::LoggingMode::SingleFile());
    EXPECT_THROW(unlinked->start_logfile(path_), platform::OSError);
    EXPECT_EQ(record(*unlinked)->get("filepath"), Value(path_));
    EXPECT_EQ(begin_of(*unlinked), Value(0));

    auto linked = make_node<CaseVerdict>("tc2", Map{}, ts);
    linked->start_logfile(path_);
    EXPECT_EQ(linked->get_logging_mode(), platform::LoggingMode::FilePerTestcase());
}

// In the single-file mode a log that cannot be read fails the start; one
// gone by the stop is recorded as not measured, -1 minus its begin, and the
// stop goes on, handing the file and the error back (the element does not
// log; its stop request does).
TEST_F(LogOffsets, SingleFileModeWithAMissingFileFailsTheStartButNotTheStop) {
    auto ts = script(platform::LoggingMode::SingleFile());
    auto tc = make_node<CaseVerdict>("tc1", Map{}, ts);
    EXPECT_THROW(tc->start_logfile(path_), platform::OSError);
    EXPECT_EQ(record(*tc)->get("filepath"), Value(path_));
    EXPECT_EQ(begin_of(*tc), Value(0));

    append(300);
    tc->start_logfile(path_);
    std::filesystem::remove(path_);
    std::optional<UnmeasuredLog> lost;
    EXPECT_NO_THROW(lost = tc->stop_logfile());
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->path, path_);
    EXPECT_EQ(lost->error, "OSError: (2, 'No such file or directory', " + platform::quote_text(path_) + ")");
    EXPECT_EQ(begin_of(*tc), Value(300));
    EXPECT_EQ(size_of(*tc), Value(-301));
}
