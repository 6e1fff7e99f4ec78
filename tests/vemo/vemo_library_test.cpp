// The test-management library on its own: the importer's arguments and its
// run, the record types, the JSON of the results file and its writing.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/datetime.hpp"
#include "platform/errors.hpp"
#include "platform/vemo/importer.hpp"
#include "platform/vemo/results_file.hpp"
#include "platform/vemo/vemo_library.hpp"
#include "tests/logging/memory_handler.hpp"
#include "tests/vemo/fake_importer.hpp"

namespace ledgra::platform::vemo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::fresh_dir;
using vemo_testing::write_script;

// Checks the way from a run's data to the importer: the argument list, the start of the program
// with its time-out and logging, and the records turned into JSON in a results file. The process
// tests write a shell script into a fresh folder, run it through `RunImporter::run`, and then look
// at the error text it returns or at what reached the log sink. Where a test has to know whether a
// process is still there, the script writes the pid to a file, and it must have done so before the
// importer ends or is stopped. Tables of cases drive the parameterised tests, and each case's
// label becomes part of the test's name.
struct ArgumentsCase {
    const char* label;
    Value dns, user, nox, folder, config_id, importer_options;
    Map options;
    std::vector<std::string> expected;
};
// GoogleTest finds this by the argument's type, so it has to stay in the same namespace as the
// struct. Without it a failing case would be printed as raw bytes.
void PrintTo(const ArgumentsCase& c, std::ostream* os) { *os << c.label; }

class ImporterArguments : public ::testing::TestWithParam<ArgumentsCase> {};

TEST_P(ImporterArguments, AreTheFileThenTheSetValuesThenTheNamedOptions) {
    const ArgumentsCase& c = GetParam();
    EXPECT_EQ(importer_arguments("/logs/vemo.results", c.dns, c.user, c.nox, c.folder, c.config_id,
                                 c.importer_options, c.options),
              c.expected);
}

// An empty `{}` is none for a value and no options for the map. The last case puts zeta before
// alpha to show that options keep the order they were set in and are not sorted; true is passed as
// "True". Labels must be unique and made of letters, digits and underscores, as GoogleTest builds
// test names from them.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImporterArguments,
    ::testing::Values(
        ArgumentsCase{"NothingSet", {}, {}, {}, {}, {}, {}, {}, {"/logs/vemo.results"}},
        ArgumentsCase{"AllSetInTheirOrder",
                      "db1",
                      "ci",
                      "/cmds.txt",
                      "nightly",
                      42,
                      "-q",
                      {},
                      {"/logs/vemo.results", "--dns=db1", "--user=ci", "--nox-commands-file=/cmds.txt",
                       "--folder=nightly", "--config-id=42", "--importer-options=-q"}},
        // An empty text is a value and is passed; only none is left out.
        ArgumentsCase{"EmptyTextKeptNoneLeftOut", "", {}, {}, {}, {}, {}, {}, {"/logs/vemo.results", "--dns="}},
        ArgumentsCase{"OptionsInMapOrderAsText",
                      {},
                      "u",
                      {},
                      {},
                      {},
                      {},
                      Map{{"zeta", true}, {"alpha", 1.5}, {"blank", "a b"}},
                      {"/logs/vemo.results", "--user=u", "--option=zeta=True", "--option=alpha=1.5",
                       "--option=blank=a b"}}),
    [](const auto& info) { return std::string(info.param.label); });

class RunImporter : public ledgra::testing::PackageLogTest {
protected:
    // This replaces the base's clean-up, so the base's has to be called as well.
    void TearDown() override {
        fs::remove_all(dir);
        PackageLogTest::TearDown();
    }
    // The tests read what is logged here from `sink`, so the name has to be one whose records
    // reach it.
    platform::Logger& log() { return platform::get_logger("zorvat.ledgra.vemo_test"); }
    // The error text of the run, "" when it returned.
    std::string run(const fs::path& program, std::chrono::milliseconds timeout = 20s,
                    std::vector<std::string> args = {}) {
        // Joins the kind and the text, as in "RuntimeError: the importer ...", so that one search
        // can check both. An exception of another family is not caught and fails the test.
        try {
            run_importer(program.string(), args, timeout, log());
        } catch (const Exception& e) {
            return e.kind() + ": " + e.str();
        }
        return "";
    }
    // Only a name at first: `write_script` creates the folder. A test that writes no script leaves
    // nothing to remove, which `remove_all` accepts.
    fs::path dir = fresh_dir("importer");
};

TEST_F(RunImporter, ReturnsOnStatusZeroAndPassesItsOutputOnLineByLine) {
    // The last output has no line feed, to show that an unfinished line is logged too.
    fs::path program = write_script(dir, "ok", "echo \"got $1|$2\"\necho oops >&2\nprintf 'no line feed'");
    // "a b" has to arrive as one argument and $HOME unexpanded, which holds only if no shell
    // stands between the caller and the program.
    EXPECT_EQ(run(program, 20s, {"a b", "--x=$HOME"}), "");
    std::string p = program.string();
    EXPECT_EQ(sink->messages(),
              (std::vector<std::string>{p + ": got a b|--x=$HOME", p + ": oops", p + ": no line feed"}));
    // The line from stderr is no exception: it is logged at the same level as the others.
    for (const auto& record : sink->records) EXPECT_EQ(record.level, LogLevel::Info);
}

struct FailureCase {
    const char* label;
    const char* body;  // null: the program does not exist
    std::chrono::milliseconds timeout;
    const char* reason;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.label; }

class ImporterFailure : public RunImporter, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ImporterFailure, ThrowsWithTheReason) {
    const FailureCase& c = GetParam();
    // `dir` itself does not exist in the case without a body, as nothing has created it.
    fs::path program = c.body ? write_script(dir, "importer", c.body) : dir / "absent";
    std::string error = run(program, c.timeout);
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_NE(error.find(program.string()), std::string::npos) << error;
}

// "exit 3" stands twice, once to check the kind and start of the error and once to check the
// status in it. In the signal case $$ is the script's own shell, which ends itself with SIGTERM,
// number 15. The 300 ms limit has to be reported in seconds, as 0.3.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImporterFailure,
    ::testing::Values(FailureCase{"NonZeroStatus", "exit 3", 20s, "RuntimeError: the importer"},
                      FailureCase{"StatusText", "exit 3", 20s, "exited with status 3"},
                      FailureCase{"Signal", "kill -TERM $$", 20s, "ended by signal 15"},
                      FailureCase{"Missing", nullptr, 20s, "OSError: cannot start the importer"},
                      FailureCase{"TimeOut", "sleep 30", 300ms, "did not finish within 0.3 s"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(RunImporter, AProgramThatTimedOutIsKilled) {
    fs::path pid_file = dir / "pid";
    // `exec` puts sleep in the shell's place under the same pid, so the pid in the file is that of
    // the process still running at the time-out.
    fs::path program = write_script(dir, "slow", "echo $$ > '" + pid_file.string() + "'\nexec sleep 30");
    EXPECT_NE(run(program, 500ms).find("did not finish"), std::string::npos);
    pid_t pid = std::stoi(testing_support::read_file(pid_file));
    // Signal 0 sends nothing and only asks whether the pid exists. A killed process that nobody
    // has waited for still exists, so this also requires that `run_importer` reaped it.
    EXPECT_NE(kill(pid, 0), 0) << "the importer still runs";
}

TEST_F(RunImporter, GetsNoDescriptorOfTheServerBesidesItsOutput) {
    int fd = open("/dev/null", O_RDONLY);  // inheritable, like a descriptor the server holds
    // Rules out a failed open, and also the numbers 0 to 2, which a program has for its standard
    // streams anyway.
    ASSERT_GE(fd, 3);
    // Status 7 means the descriptor is open in the script, and `run` would then return an error
    // text.
    fs::path program = write_script(dir, "fds", "test -e /proc/self/fd/" + std::to_string(fd) + " && exit 7\nexit 0");
    EXPECT_EQ(run(program), "");
    close(fd);
}

TEST_F(RunImporter, ADescendantHoldingTheOutputDoesNotHoldTheWait) {
    // Returns as soon as the importer ends; with the wait tied to the end of
    // the output it would run into the time-out.
    fs::path program = write_script(dir, "forks", "sleep 30 &\nexit 0");
    // The sleep of 30 s outlasts the 20 s limit on purpose: a wait for the end of the output would
    // show up as a time-out error.
    EXPECT_EQ(run(program, 20s), "");
}

// The time-out also has to leave room for the grandchild to start and write its pid, not just for
// `ending`.
struct DescendantCase {
    const char* label;
    const char* ending;  // of the importer, once its grandchild runs
    std::chrono::milliseconds timeout;
    const char* error;  // a part of the run's error text; "": the run returns
};
void PrintTo(const DescendantCase& c, std::ostream* os) { *os << c.label; }

class ImporterDescendants : public RunImporter, public ::testing::WithParamInterface<DescendantCase> {};

// Whatever the importer started ends with it, after a time-out as after a
// success: no grandchild lives on holding the output pipe.
TEST_P(ImporterDescendants, EndWithIt) {
    const DescendantCase& c = GetParam();
    const fs::path pid_file = dir / "grandchild";
    const std::string quoted = "'" + pid_file.string() + "'";
    // The subshell starts sleep, writes its pid ($!) and waits, which makes sleep a grandchild of
    // the importer. The loop holds the importer back until the file has content, so `ending` never
    // runs before the pid is known.
    fs::path program = write_script(dir, "importer",
                                    "( sleep 30 & echo $! > " + quoted + "; wait ) &\n"
                                    "while [ ! -s " + quoted + " ]; do sleep 0.02; done\n" + c.ending);
    const std::string error = run(program, c.timeout);
    if (*c.error == '\0')
        EXPECT_EQ(error, "");
    else
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    const pid_t grandchild = std::stoi(testing_support::read_file(pid_file));
    // Gives the grandchild up to 5 s (100 times 50 ms), as a kill need not have taken effect by
    // the time `run` returns.
    for (int i = 0; i < 100 && !testing_support::process_gone(grandchild); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(testing_support::process_gone(grandchild));
}

INSTANTIATE_TEST_SUITE_P(Cases, ImporterDescendants,
                         ::testing::Values(DescendantCase{"TimeOut", "sleep 30", 1s, "did not finish within 1 s"},
                                           DescendantCase{"Success", "exit 0", 20s, ""}),
                         [](const auto& info) { return std::string(info.param.label); });

// An importer that writes a very long line and far more lines than the log
// should take: the log gets the start of the line and lines up to the limit,
// then a warning that counts the rest.
TEST_F(RunImporter, OutputIsKeptWithinItsLimits) {
    // The second part alone is twice the output limit, so the output is cut however much of the
    // limit the long line uses up.
    const size_t long_line = IMPORTER_LINE_LIMIT + 1000, lines_bytes = 2 * IMPORTER_OUTPUT_LIMIT;
    // `tr` turns the zero bytes into one line of x, which the echo then ends. "a line" with its
    // line feed is 7 bytes. `yes` never ends by itself, but the pipeline's status is that of
    // `head`, so the script still exits with 0.
    fs::path program = write_script(dir, "chatty",
                                     "head -c " + std::to_string(long_line) + " /dev/zero | tr '\\0' x\necho\n"
                                     "yes 'a line' | head -c " + std::to_string(lines_bytes));
    EXPECT_EQ(run(program), "");
    const std::string p = program.string();
    const std::vector<std::string> messages = sink->messages();
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages.front(), p + ": " + std::string(IMPORTER_LINE_LIMIT, 'x') + " [1000 more byte(s) of this line not logged]");
    // All but the long line in front and the warning at the back, so the short lines stand at
    // index 1 to `logged_lines`.
    const size_t logged_lines = messages.size() - 2;
    EXPECT_EQ(messages[1], p + ": a line");
    EXPECT_EQ(messages[logged_lines], p + ": a line");
    // The long line counts with its logged part and its line feed; the 1000 bytes cut from it do
    // not count.
    const size_t passed = IMPORTER_LINE_LIMIT + 1 + 7 * logged_lines;
    // The line that reaches the limit is still logged whole, so the sum ends at the limit or up to
    // 6 bytes past it. With a line limit of 50 and an output limit of 100, for example, 51 + 7 * 7
    // = 100 would stop after 7 lines.
    EXPECT_GE(passed, IMPORTER_OUTPUT_LIMIT);
    EXPECT_LT(passed, IMPORTER_OUTPUT_LIMIT + 7);
    EXPECT_EQ(messages.back(), p + ": " + std::to_string(lines_bytes - 7 * logged_lines) + " more byte(s) of output not logged");
    EXPECT_EQ(sink->records.back().level, LogLevel::Warning);
}

TEST(SummaryRecord, TakesExactlyItsOwnFields) {
    const VemoLibrary& lib = *ledgra_vemo_library();
    const char* names[] = {"vek_user",      "vek_version", "cli_arguments", "test_bed",      "suite_file_name",
                           "submitter",     "test_host",   "arch_file",     "start_time",    "num_scripts",
                           "num_successes", "num_failures", "num_aborted",  "num_never_ran", "num_crashes",
                           "num_pauses",    "num_reloads", "num_skipped",   "end_time"};
    Map all;
    // Zero will do even for fields that hold text, such as submitter: the names are what is
    // checked here.
    for (const char* n : names) all.set(n, 0);
    EXPECT_EQ(lib.SummaryRecord(all).fields, all);
    Map extra = all;
    extra.set("num_bogus", 1);
    EXPECT_THROW(lib.SummaryRecord(extra), TypeError);
    Map fewer = all;
    fewer.erase("end_time");
    EXPECT_THROW(lib.SummaryRecord(fewer), TypeError);
    // The other two take names known only at run time, in the order given.
    Map free{{"zz", 1}, {"aa", 2}};
    EXPECT_EQ(lib.GlobalRecord(free).fields.keys(), (std::vector<std::string>{"zz", "aa"}));
    EXPECT_EQ(lib.ResultRecord(free).fields.keys(), (std::vector<std::string>{"zz", "aa"}));
}

TEST(ResultsJson, ValuesAsJsonAndMapsInTheirOrder) {
    DateTime t = from_civil(CivilTime{2024, 3, 5, 14, 7, 9, 0});
    // In "z", b stands before a, so a map that sorted its keys would give another text. JSON has
    // no tuple, so the pair becomes an array like the list.
    Value value = Map{{"none", Nil{}},     {"yes", true},         {"n", 7},          {"x", 0.5},
                      {"text", "t\"q"},    {"z", Map{{"b", 1}, {"a", 2}}},          {"list", List{1, "a"}},
                      {"pair", Tuple{{1, 2}}}, {"when", t}};
    EXPECT_EQ(to_json(value).dump(),
              R"({"none":null,"yes":true,"n":7,"x":0.5,"text":"t\"q","z":{"b":1,"a":2},"list":[1,"a"],)"
              R"("pair":[1,2],"when":"2024-03-05 14:07:09"})");
}

struct NonFiniteCase {
    const char* label;
    double value;
    const char* text;
};
void PrintTo(const NonFiniteCase& c, std::ostream* os) { *os << c.label; }

class NonFiniteNumber : public ::testing::TestWithParam<NonFiniteCase> {};

// JSON has no such numbers: the file keeps their text, as it does a date's,
// in every record and inside lists and maps, and stays strict JSON.
TEST_P(NonFiniteNumber, IsWrittenAsItsTextInEveryRecord) {
    const NonFiniteCase& c = GetParam();
    Record global{"GlobalRecord", Map{{"rate", c.value}}};
    Record result{"ResultRecord", Map{{"rate", List{c.value, Map{{"x", c.value}}}}}};
    // The none and the 1.5 show that other values keep their JSON form. nlohmann writes a
    // non-finite number as null by default, which could not be told from a real none.
    Record summary{"SummaryRecord", Map{{"rate", c.value}, {"none", Nil{}}, {"finite", 1.5}}};
    // The parser throws on a bare inf or nan, so getting past it shows the text is strict JSON.
    // The ordered type keeps the keys as written for the comparison below.
    auto parsed = nlohmann::ordered_json::parse(results_text(global, {result}, summary));
    const std::string t = std::string("\"") + c.text + "\"";
    EXPECT_EQ(parsed.dump(), R"({"global":{"rate":)" + t + R"(},"results":[{"rate":[)" + t + R"(,{"x":)" + t +
                                 R"(}]}],"summary":{"rate":)" + t + R"(,"none":null,"finite":1.5}})");
}

INSTANTIATE_TEST_SUITE_P(Cases, NonFiniteNumber,
                         ::testing::Values(NonFiniteCase{"Inf", HUGE_VAL, "inf"},
                                           NonFiniteCase{"MinusInf", -HUGE_VAL, "-inf"},
                                           NonFiniteCase{"NaN", std::nan(""), "nan"}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(ResultsFile, IsWrittenWholeUnderThePrefixAndSurvivesBrokenUtf8) {
    fs::path dir = fresh_dir("results");
    // The folder has to exist before the write: the call near the end shows that a missing one is
    // an error and is not created.
    fs::create_directories(dir);
    const VemoLibrary& lib = *ledgra_vemo_library();
    // The byte 0xFF never occurs in UTF-8, and nlohmann's default is to throw on it when writing.
    // The file has to hold the replacement character U+FFFD instead, the bytes EF BF BD expected
    // below.
    Record global = lib.GlobalRecord(Map{{"test_suite", std::string("bad\xff")}});
    lib.write_vemo_file(dir.string(), "run7", global, {lib.ResultRecord(Map{{"id", "t1"}})},
                        Record{"SummaryRecord", {}});
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    // The folder holds this one name and nothing else, so no helper file may be left beside the
    // result.
    EXPECT_EQ(names, std::vector<std::string>{"run7.results"});
    auto parsed = nlohmann::ordered_json::parse(testing_support::read_file(dir / "run7.results"));
    EXPECT_EQ(parsed.dump(),
              R"({"global":{"test_suite":"bad)" "\xEF\xBF\xBD" R"("},"results":[{"id":"t1"}],"summary":{}})");
    EXPECT_THROW(lib.write_vemo_file((dir / "absent").string(), "x", global, {}, global), OSError);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace ledgra::platform::vemo
