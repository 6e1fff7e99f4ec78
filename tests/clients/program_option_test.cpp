// The demo programs' own option and the client proxy's connection options,
// read from command lines as a parent or a user writes them.
#include <sstream>

#include <gtest/gtest.h>

#include "clients/lg_client.hpp"
#include "clients/program_option.hpp"
#include "platform/errors.hpp"

namespace {

using ledgra::clients::LgClient;
using ledgra::clients::OwnOption;
using ledgra::clients::parse_own_option;

// The two options differ in the form of their short name, one letter against several, and the
// cases below lean on that. They stand at namespace scope because each case keeps only a pointer
// to its option, which must outlive the registered parameters.
const OwnOption tcid{"--tcid", "-t", "tcid to be used by the testcase"};
const OwnOption sectionid{"--sectionid", "-sid", "sectionid to be used by the section"};

struct OptionCase {
    const char* what;
    const OwnOption* option;
    std::vector<std::string> args;  // after the program name
    // Empty both when the option is absent and when it was given an empty value, so the table
    // cannot tell these two apart.
    std::string value;
};

class OwnOptionValue : public ::testing::TestWithParam<OptionCase> {};

// An unset exit status means the program may go on. Arguments the option does not know must
// neither end the parse nor print anything, as they may belong to another reader of the same line.
TEST_P(OwnOptionValue, IsReadAndTheRestPasses) {
    const auto& c = GetParam();
    std::vector<std::string> args{"/bin/prog"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::ostringstream out, err;
    auto parse = parse_own_option(args, *c.option, out, err);
    EXPECT_FALSE(parse.exit_status) << err.str();
    EXPECT_EQ(parse.value, c.value);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "");
}

// The value starts after the first equals sign, so "--tcid=tc=1" gives "tc=1". A word such as "-5"
// counts as a value, while "-x" in the missing-value test below does not.
INSTANTIATE_TEST_SUITE_P(
    Lines, OwnOptionValue,
    ::testing::Values(
        OptionCase{"long", &tcid, {"--tcid", "testcase2", "--port", "5", "--servername", "h"}, "testcase2"},
        OptionCase{"short", &tcid, {"--port", "5", "-t", "testcase2"}, "testcase2"},
        OptionCase{"long with equals", &tcid, {"--tcid=tc=1"}, "tc=1"},
        OptionCase{"short attached", &tcid, {"-ttc9"}, "tc9"},
        OptionCase{"last one wins", &tcid, {"-t", "a", "--tcid", "b"}, "b"},
        OptionCase{"absent", &tcid, {"--port", "5", "--servername", "h"}, ""},
        OptionCase{"empty value", &tcid, {"--tcid", "", "--port", "5"}, ""},
        OptionCase{"negative number is a value", &tcid, {"-t", "-5"}, "-5"},
        OptionCase{"unknown options and words pass", &tcid, {"--verbose", "x", "-q", "--other=1", "-t", "v"}, "v"},
        OptionCase{"after -- only words", &tcid, {"--", "--tcid", "v"}, ""},
        OptionCase{"several letters short", &sectionid, {"-sid", "section1", "--port", "5"}, "section1"},
        OptionCase{"several letters short with equals", &sectionid, {"-sid=section2"}, "section2"},
        OptionCase{"long of the other program is unknown", &sectionid, {"--tcid", "x"}, ""},
        OptionCase{"one letter of a several-letter short is unknown", &sectionid, {"-s", "x"}, ""}),
    [](const auto& info) {
        // GoogleTest takes only letters, digits and underscores in these names, so "after -- only
        // words" becomes "after____only_words". Descriptions must stay distinct after this
        // replacement.
        std::string name = info.param.what;
        for (char& ch : name)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        // The cast above matters because isalnum is undefined for a negative char.
        return name;
    });

TEST(OwnOption, HelpPrintsTheHelpTextAndEnds) {
    for (const char* help : {"-h", "--help"}) {
        std::ostringstream out, err;
        // The last "-sid" has no value, which would be an error by itself; help standing before it
        // still ends with status 0.
        auto parse = parse_own_option({"/x/demophase", "--port", "5", help, "-sid"}, sectionid, out, err);
        // Asserted, not just expected, since the next line dereferences the optional.
        ASSERT_TRUE(parse.exit_status) << help;
        EXPECT_EQ(*parse.exit_status, 0);
        EXPECT_NE(out.str().find("usage: demophase [-h] [-sid SECTIONID]"), std::string::npos) << out.str();
        EXPECT_NE(out.str().find("-sid SECTIONID, --sectionid SECTIONID  sectionid to be used by the section"),
                  std::string::npos)
            << out.str();
    }
}

TEST(OwnOption, AMissingValueIsAnErrorThatEnds) {
    // The value is missing at the end of the line, before a long option and before a short one.
    // The first element spells out its type so that the list's type can be deduced.
    for (std::vector<std::string> args : {std::vector<std::string>{"/x/demotrial", "-t"},
                                          {"/x/demotrial", "--tcid", "--port", "5"},
                                          {"/x/demotrial", "--tcid", "-x"}}) {
        std::ostringstream out, err;
        auto parse = parse_own_option(args, tcid, out, err);
        ASSERT_TRUE(parse.exit_status) << args[1];
        EXPECT_EQ(*parse.exit_status, 2);
        EXPECT_NE(err.str().find("demotrial: error: argument -t/--tcid: expected one argument"), std::string::npos)
            << err.str();
    }
}

TEST(LgClientFromCommandLine, ReadsPortAndServerNameAmongOtherArguments) {
    struct Case {
        std::vector<std::string> args;
        int port;
        std::string name;
    };
    // The last case leaves out the server name and gets 127.0.0.1.
    for (const auto& c : {Case{{"p", "--tcid", "x", "--port", "4711", "--servername", "srv"}, 4711, "srv"},
                          Case{{"p", "--servername=other", "--port=80"}, 80, "other"},
                          Case{{"p", "--port", "9"}, 9, "127.0.0.1"}}) {
        auto client = LgClient::create_from_args(c.args);
        EXPECT_EQ(client->_serverport(), c.port);
        EXPECT_EQ(client->_servername(), c.name);
    }
    // The port has no default: it must be present, numeric and within 65535, which 70000 exceeds.
    for (const auto& bad : {std::vector<std::string>{"p", "--servername", "srv"},
                            {"p", "--port"},
                            {"p", "--port", "http"},
                            {"p", "--port", "70000"}})
        EXPECT_THROW(LgClient::create_from_args(bad), ledgra::platform::ValueError) << bad.back();
}

}  // namespace
