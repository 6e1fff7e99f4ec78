// A refused handler type leaves one error line on the module's logger.
#include <gtest/gtest.h>

#include "exceptions/kit_mishaps.hpp"
#include "exceptions/ledgra_mishaps.hpp"
#include "platform/logging.hpp"
#include "testscriptinitinfo/planhook.hpp"

using namespace ledgra;
using platform::LogLevel;
using platform::LogRecord;

namespace {

// Log handler that copies the records it is given into a vector in arrival order. The vector is
// public so tests can count records, read their fields and clear them between steps.
class Capture : public platform::LogHandler {
public:
    std::vector<LogRecord> records;

protected:
    void emit(const LogRecord& record) override { records.push_back(record); }
};

class PlanHookLogTest : public ::testing::Test {
protected:
    // Debug level lets records below Error through as well, so the checks for an empty capture
    // also cover quieter lines.
    void SetUp() override {
        logger.add_handler(capture);
        logger.set_level(LogLevel::Debug);
    }
    // Detaches this test's capture, so the named logger does not go on feeding it after the test
    // ends.
    void TearDown() override { logger.remove_handler(capture); }

    platform::Logger& logger = platform::get_logger("zorvat.ledgra.testscriptinitinfo.planhook");
    std::shared_ptr<Capture> capture = std::make_shared<Capture>();
};

std::string refusal_line(const std::string& given) {
    return "type of lghandler in a testscript should be testcase or section. " + given + " is not a valid value";
}

TEST_F(PlanHookLogTest, ConstructorRefusalNamesTheValueInTextForm) {
    // "Section" differs from the accepted "section" only in its capital. The other rows pin how
    // values that are not text are shown, such as None for no value.
    const std::pair<Value, std::string> cases[] = {
        {Value("Section"), "Section"}, {Value(Nil{}), "None"}, {Value(true), "True"}, {Value(3), "3"}};
    for (const auto& [type, shown] : cases) {
        // The rows share one capture; without this the second row would find two records.
        capture->records.clear();
        EXPECT_THROW(PlanHook({{"type", type}}), InvalidOptionError);
        ASSERT_EQ(capture->records.size(), 1u) << shown;
        EXPECT_EQ(capture->records[0].level, LogLevel::Error);
        EXPECT_EQ(capture->records[0].logger_name, "zorvat.ledgra.testscriptinitinfo.planhook");
        EXPECT_EQ(capture->records[0].message, refusal_line(shown));
    }
}

TEST_F(PlanHookLogTest, SetterRefusalLogsOnceAndAcceptedTypesLogNothing) {
    auto hook = make_node<PlanHook>(Map{{"type", "section"}});
    hook->set_args({{"type", "testcase"}});
    EXPECT_TRUE(capture->records.empty());
    EXPECT_THROW(hook->set_args({{"type", "suite"}}), InvalidOptionError);
    ASSERT_EQ(capture->records.size(), 1u);
    EXPECT_EQ(capture->records[0].message, refusal_line("suite"));
    // A text given as a pattern is written as it is.
    capture->records.clear();
    // If the refused text were used as a format string, {} or %s would be altered or consumed, and
    // the exact comparison would fail.
    EXPECT_THROW(hook->set_args({{"type", "{}%s"}}), InvalidOptionError);
    ASSERT_EQ(capture->records.size(), 1u);
    EXPECT_EQ(capture->records[0].message, refusal_line("{}%s"));
}

TEST_F(PlanHookLogTest, TypeMismatchIsNotLogged) {
    auto hook = make_node<PlanHook>();
    // Through the setter a number is a type mismatch and leaves no line, while the constructor
    // refuses 3 as an invalid option and logs it.
    EXPECT_THROW(hook->set_args({{"type", 5}}), TypeMismatchError);
    EXPECT_TRUE(capture->records.empty());
}

}  // namespace
