// The summary counters and their two XML forms.
#include <gtest/gtest.h>

#include <functional>

#include "exceptions/kit_mishaps.hpp"
#include "platform/errors.hpp"
#include "results/summary.hpp"
#include "tests/elements_suite/xml_text.hpp"

using namespace ledgra;
using ledgra::testing::raw_xml;
using ledgra::testing::xml_of;

namespace {
// generate_resultsonly_dom writes straight into the node it is given, so the jobSummary parent has
// to be made here. The element form needs no such parent, since it brings its own summary tag.
std::string results_only(const std::shared_ptr<Summary>& s) {
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("jobSummary");
    s->generate_resultsonly_dom(root);
    return raw_xml(doc);
}

// Builds a summary by counting result words one at a time; a word given twice is counted twice.
std::shared_ptr<Summary> counted(std::initializer_list<const char*> words) {
    auto s = make_node<Summary>();
    for (const char* w : words) s->add_result(w);
    return s;
}
}  // namespace

struct SummaryCase {
    const char* name;
    // A function rather than a ready node, so each test builds its own summary when it runs
    // instead of sharing one made at registration.
    std::function<std::shared_ptr<Summary>()> build;
    const char* element_form;
    const char* results_only_form;
};

class SummaryForms : public ::testing::TestWithParam<SummaryCase> {};

// Checks both forms on the same node, so writing the first must not disturb what the second reads.
TEST_P(SummaryForms, BothForms) {
    auto s = GetParam().build();
    EXPECT_EQ(xml_of(s), GetParam().element_form);
    EXPECT_EQ(results_only(s), GetParam().results_only_form);
}

// The forms differ in more than the outer tag: the element form uses short names such as abort and
// pass and puts never_ran before unknown, while the results-only form uses aborted and passed and
// puts unknown first. The Fresh row also fixes the rate at 0.0 when the total is 0, where a plain
// division would have no result.
INSTANTIATE_TEST_SUITE_P(
    Counters, SummaryForms,
    ::testing::Values(
        SummaryCase{"Fresh", [] { return make_node<Summary>(); },
                    "<summary><abort>0</abort><pass>0</pass><passx>0</passx><fail>0</fail><block>0</block>"
                    "<skip>0</skip><error>0</error><never_ran>0</never_ran><unknown>0</unknown>"
                    "<total>0</total><success_rate>0.0</success_rate></summary>",
                    "<jobSummary><aborted>0</aborted><passed>0</passed><passx>0</passx><failed>0</failed>"
                    "<blocked>0</blocked><skipped>0</skipped><errored>0</errored><unknown>0</unknown>"
                    "<never_ran>0</never_ran><total>0</total><success_rate>0.0</success_rate></jobSummary>"},
        SummaryCase{"TwoPassedOneFailed", [] { return counted({"passed", "failed", "passed"}); },
                    "<summary><abort>0</abort><pass>2</pass><passx>0</passx><fail>1</fail><block>0</block>"
                    "<skip>0</skip><error>0</error><never_ran>0</never_ran><unknown>0</unknown>"
                    "<total>3</total><success_rate>66.66666666666667</success_rate></summary>",
                    "<jobSummary><aborted>0</aborted><passed>2</passed><passx>0</passx><failed>1</failed>"
                    "<blocked>0</blocked><skipped>0</skipped><errored>0</errored><unknown>0</unknown>"
                    "<never_ran>0</never_ran><total>3</total><success_rate>66.66666666666667</success_rate>"
                    "</jobSummary>"},
        SummaryCase{"EveryCounterDistinct",
                    [] {
                        auto s = make_node<Summary>();
                        // Nine different numbers, so two counters swapped in either form would
                        // show. The total is 1 + 2 + ... + 9 = 45, and the rate counts passed and
                        // passx together: (2 + 3) * 100 / 45 = 11.11.
                        s->set_args({{"aborted", 1}, {"passed", 2}, {"passx", 3}, {"failed", 4}, {"blocked", 5},
                                     {"skipped", 6}, {"errored", 7}, {"never_ran", 8}, {"unknown", 9}});
                        return s;
                    },
                    "<summary><abort>1</abort><pass>2</pass><passx>3</passx><fail>4</fail><block>5</block>"
                    "<skip>6</skip><error>7</error><never_ran>8</never_ran><unknown>9</unknown>"
                    "<total>45</total><success_rate>11.11111111111111</success_rate></summary>",
                    "<jobSummary><aborted>1</aborted><passed>2</passed><passx>3</passx><failed>4</failed>"
                    "<blocked>5</blocked><skipped>6</skipped><errored>7</errored><unknown>9</unknown>"
                    "<never_ran>8</never_ran><total>45</total><success_rate>11.11111111111111</success_rate>"
                    "</jobSummary>"},
        SummaryCase{"TextTruthAndNoneCounters",
                    [] {
                        auto s = make_node<Summary>();
                        // The text 7 counts as 7, true as 1 and Nil as 0, so the total is 8 and
                        // the rate 7 * 100 / 8 = 87.5. In the XML true is written as 1 and Nil as
                        // an empty element. The pid key is accepted and not written.
                        s->set_args({{"passed", "7"}, {"never_ran", true}, {"unknown", Nil{}}, {"pid", "1"}});
                        return s;
                    },
                    "<summary><abort>0</abort><pass>7</pass><passx>0</passx><fail>0</fail><block>0</block>"
                    "<skip>0</skip><error>0</error><never_ran>1</never_ran><unknown/>"
                    "<total>8</total><success_rate>87.5</success_rate></summary>",
                    "<jobSummary><aborted>0</aborted><passed>7</passed><passx>0</passx><failed>0</failed>"
                    "<blocked>0</blocked><skipped>0</skipped><errored>0</errored><unknown/>"
                    "<never_ran>1</never_ran><total>8</total><success_rate>87.5</success_rate></jobSummary>"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SummaryTest, ResultsOnlyFormGoesAfterExistingChildren) {
    auto s = make_node<Summary>();
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("jobSummary");
    // Children the caller added earlier must stay in front, in their order; the eleven result
    // elements are appended behind them.
    root.append_child("jobName");
    root.append_child("image");
    s->generate_resultsonly_dom(root);
    std::vector<std::string> names;
    for (pugi::xml_node c = root.first_child(); c; c = c.next_sibling()) names.push_back(c.name());
    EXPECT_EQ(names, (std::vector<std::string>{"jobName", "image", "aborted", "passed", "passx", "failed",
                                               "blocked", "skipped", "errored", "unknown", "never_ran", "total",
                                               "success_rate"}));
}

TEST(SummaryTest, WeightIsNotPartOfEitherFormNorOfTheMapView) {
    auto s = make_node<Summary>();
    // The weight is a plain member beside the counter fields, so the writers and as_map do not see
    // it; weight_value() reads it back.
    s->weight = 2.5;
    EXPECT_EQ(xml_of(s).find("weight"), std::string::npos);
    EXPECT_EQ(results_only(s).find("weight"), std::string::npos);
    EXPECT_FALSE(s->as_map().contains("weight"));
    EXPECT_EQ(s->weight_value(), 2.5);
}

TEST(SummaryTest, SetArgsTouchesOnlyItsKeys) {
    auto s = make_node<Summary>();
    // A map may name any subset of the counters, and those it leaves out keep their values.
    s->set_args({{"never_ran", 3}});
    EXPECT_EQ(s->get("never_ran"), Value(3));
    EXPECT_EQ(s->get("unknown"), Value(0));
    s->set_args({{"unknown", 1}, {"never_ran", 2}});
    EXPECT_EQ(s->get("unknown"), Value(1));
    EXPECT_EQ(s->get("never_ran"), Value(2));
    s->set_args({{"clienthost", "h"}, {"pid", "1"}, {"passed", 2}});
    EXPECT_EQ(s->get("passed"), Value(2));
    // Accepted among the arguments but not turned into a field.
    EXPECT_FALSE(s->has("clienthost"));
    std::string before = xml_of(s);
    // An empty map is valid and changes nothing.
    s->set_args({});
    EXPECT_EQ(xml_of(s), before);
}

// Counters are checked in a fixed row order, not in the order the caller wrote them, and nothing
// is stored until the whole map has passed.
TEST(SummaryTest, RefusalNamesTheEarliestRowAndChangesNothing) {
    auto s = make_node<Summary>();
    try {
        // The valid failed count comes first in the map, yet it must still be 0 at the end,
        // because passed is refused in the same call.
        s->set_args({{"failed", 1}, {"passed", 1.5}});
        FAIL() << "no error";
    } catch (const TypeMismatchError& e) {
        EXPECT_NE(e.message.find(", for passed"), std::string::npos) << e.message;
    }
    try {
        // Both values are wrong and unknown is written first, but the message names blocked, whose
        // row comes earlier.
        s->set_args({{"unknown", 2.5}, {"blocked", 1.5}});
        FAIL() << "no error";
    } catch (const TypeMismatchError& e) {
        EXPECT_NE(e.message.find(", for blocked"), std::string::npos) << e.message;
    }
    EXPECT_EQ(s->get("failed"), Value(0));
    EXPECT_EQ(s->get("passed"), Value(0));
}

// field_order() has to match the order in which the constructor creates the fields, so a counter
// added in one place must be added in the other too.
TEST(SummaryTest, FieldsInConstructionOrder) {
    auto s = make_node<Summary>();
    std::vector<std::string> names;
    for (const auto& f : s->fields()) names.push_back(*f.name);
    EXPECT_EQ(names, Summary::field_order());
    EXPECT_FALSE(s->attrs.has_value());
    EXPECT_EQ(s->tag, "summary");
}

TEST(SummaryTest, DerivedValuesFollowTheCountersAndItemAccess) {
    // Four results, of which passed and passx count as successes: 2 * 100 / 4 = 50.
    auto s = counted({"passed", "passx", "failed", "errored"});
    EXPECT_EQ(s->total(), 4);
    EXPECT_DOUBLE_EQ(s->success_rate(), 50.0);
    // item() finds the stored counters and also the computed total and success_rate; a name that
    // is neither raises KeyError.
    EXPECT_EQ(s->item("passx"), Value(1));
    EXPECT_EQ(s->item("success_rate"), Value(50.0));
    EXPECT_EQ(s->item("total"), Value(4));
    EXPECT_THROW(s->item("bogus"), platform::KeyError);
    Map m = s->as_map();
    for (const auto& name : platform::ResultCounter::counter_names()) EXPECT_EQ(m.at(name), s->get(name)) << name;
}

// A client may set counters to texts through set_summary: a text of digits
// counts as its number, any other text and none as 0; both forms show the
// counters as given. A count into a text is refused and the text kept; a
// count into none goes on from 0.
TEST(SummaryTest, TextCountersCountInTheTotalsAndRefuseACount) {
    auto s = make_node<Summary>();
    // The sum is 7 for passed, 0 for the word many, 0 for Nil and 1 for skipped, which makes 8,
    // and the rate is 7 * 100 / 8 = 87.5.
    s->set_args({{"passed", "7"}, {"failed", "many"}, {"blocked", Nil{}}, {"skipped", "1"}});
    EXPECT_EQ(s->total(), 8);
    EXPECT_DOUBLE_EQ(s->success_rate(), 87.5);
    EXPECT_EQ(xml_of(s),
              "<summary><abort>0</abort><pass>7</pass><passx>0</passx><fail>many</fail><block/>"
              "<skip>1</skip><error>0</error><never_ran>0</never_ran><unknown>0</unknown>"
              "<total>8</total><success_rate>87.5</success_rate></summary>");
    EXPECT_EQ(results_only(s),
              "<jobSummary><aborted>0</aborted><passed>7</passed><passx>0</passx><failed>many</failed>"
              "<blocked/><skipped>1</skipped><errored>0</errored><unknown>0</unknown>"
              "<never_ran>0</never_ran><total>8</total><success_rate>87.5</success_rate></jobSummary>");
    // Even a text of digits cannot be counted up, although the totals read it as a number.
    // check_result must refuse exactly what add_result would refuse.
    for (const char* word : {"passed", "failed", "skipped"}) {
        // A copy taken before both attempts, to show that neither of them changed the text.
        const Value before = s->get(word);
        EXPECT_THROW(s->check_result(word), platform::TypeError) << word;
        EXPECT_THROW(s->add_result(word), platform::TypeError) << word;
        EXPECT_EQ(s->get(word), before) << word;
    }
    s->add_result("blocked");
    s->add_result("errored");
    EXPECT_EQ(s->get("blocked"), Value(1));
    EXPECT_EQ(s->get("errored"), Value(1));
    // 7 from passed, 1 from skipped, and 1 each from blocked, which started again from 0, and
    // errored.
    EXPECT_EQ(s->total(), 10);
    // Result words are matched with their case, so the upper-case form is an unknown key.
    EXPECT_THROW(s->check_result("PASSED"), platform::KeyError);
    EXPECT_THROW(s->add_result("PASSED"), platform::KeyError);
}

// A counter a client sets is bounded at 2^58 either way, whether given as
// a whole number or as a text the sums read as one; a refused map keeps
// nothing, not even the counters beside the refused one. Texts the sums
// read as 0 are kept as they are.
TEST(SummaryTest, CountersOutsideTwoToThe58AreRefusedAndNothingIsKept) {
    // The bound leaves room for the sums: nine counters at 2^58 add up to about 2.6e18, well below
    // the 64-bit limit of about 9.2e18.
    const int64_t bound = int64_t{1} << 58;
    EXPECT_EQ(Summary::MAX_COUNTER, bound);
    struct Row {
        Value counter;
        const char* got;  // as the refusal quotes it; nullptr when kept
    };
    // Rows come in pairs around the limit, the bound itself kept and one past it refused, for both
    // signs and for numbers and texts alike. INT64_MIN has no positive counterpart in 64 bits, so
    // a range check that negates the value first would not handle it. The digits of a text must
    // also be checked while they are read, since several rows do not fit in 64 bits.
    const Row rows[] = {
        {Value(bound), nullptr},
        {Value(-bound), nullptr},
        {Value(bound + 1), "288230376151711745"},
        {Value(-bound - 1), "-288230376151711745"},
        {Value(INT64_MAX), "9223372036854775807"},
        {Value(INT64_MIN), "-9223372036854775808"},
        {Value(true), nullptr},
        {Value("288230376151711744"), nullptr},
        {Value(" \t+288230376151711744"), nullptr},
        {Value("-288230376151711744"), nullptr},
        {Value("288230376151711745"), "'288230376151711745'"},
        {Value("-288230376151711745"), "'-288230376151711745'"},
        {Value("9223372036854775807"), "'9223372036854775807'"},
        {Value(" +9223372036854775808"), "' +9223372036854775808'"},
        {Value("-99999999999999999999999"), "'-99999999999999999999999'"},
        // 2^64 + 5 either way: past 64 bits, not 5 wrapped round.
        {Value("18446744073709551621"), "'18446744073709551621'"},
        {Value("-18446744073709551621"), "'-18446744073709551621'"},
        // Blanks after the digits as before them.
        {Value("288230376151711744 \n"), nullptr},
        {Value("288230376151711745 "), "'288230376151711745 '"},
        {Value("9223372036854775807 "), "'9223372036854775807 '"},
        // Not the text of a whole number: the sums read it as 0.
        {Value("+ 99999999999999999999"), nullptr},
        {Value("99999999999999999999x"), nullptr},
        {Value("1e30"), nullptr},
        {Value("+"), nullptr},
        {Value(""), nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(platform::quoted_form(row.counter));
        // A new summary for each row, so the zeros expected after a refusal are the initial values
        // and not left over from another row.
        auto s = make_node<Summary>();
        // The valid failed count travels with each tested value and shows whether a refused map
        // was dropped as a whole.
        const Map args{{"failed", 5}, {"passed", row.counter}};
        if (!row.got) {
            s->set_args(args);
            // A kept text stays a text with its blanks and sign; it is not replaced by the number
            // it stands for.
            EXPECT_EQ(s->get("passed"), row.counter);
            EXPECT_EQ(s->get("failed"), Value(5));
            continue;
        }
        try {
            s->set_args(args);
            // Unlike FAIL, this does not leave the test, so the two checks below and the remaining
            // rows still run.
            ADD_FAILURE() << "kept";
        } catch (const platform::ValueError& e) {
            EXPECT_EQ(e.str(), "Expecting a whole number from -288230376151711744 to 288230376151711744, Got " +
                                   std::string(row.got) + ", for passed");
        }
        EXPECT_EQ(s->get("passed"), Value(0));
        EXPECT_EQ(s->get("failed"), Value(0));
    }
}

// A counter's text counts as the number it writes when it is ASCII digits
// after one optional sign, with blanks either side: space, tab, line feed,
// vertical tab, form feed and carriage return, and no other. Any other text
// (digits of another script, a no-break space, an underscore between
// digits) is kept and counts 0.
TEST(SummaryTest, ACounterTextCountsAsTheNumberItWrites) {
    // Each row pairs a text with the number the sums should take from it. Leading zeros are
    // allowed, so 007 is 7, but a blank between sign and digits, a second sign or anything after
    // the digits other than blanks makes the whole text count 0.
    const std::pair<const char*, int64_t> rows[] = {
        {"5", 5},       {" 5", 5},      {"5 ", 5},      {"\t5\r\n", 5}, {"\v5\f", 5},   {"\f-5\v", -5}, {"+5", 5},
        {" -5 ", -5},   {"007", 7},     {"+ 5", 0},     {"- 5", 0},     {"5 5", 0},     {"+-5", 0},     {"--5", 0},
        {"5-", 0},      {"0x5", 0},     {"5.0", 0},     {" ", 0},       {"-", 0},       {"1_000", 0},   {"5\u00a0", 0},
        {"\u0665", 0},  {"5\x1c", 0},  {"++5", 0},    {"-+5", 0},
    };
    for (const auto& [text, counted] : rows) {
        SCOPED_TRACE(text);
        auto s = make_node<Summary>();
        // The failed count of 1 makes the expected total one more than the text's number: -5 gives
        // -4, and a text that is no number gives 1.
        s->set_args({{"failed", 1}, {"passed", text}});
        EXPECT_EQ(s->get("passed"), Value(text));
        EXPECT_EQ(s->total(), counted + 1);
        EXPECT_EQ(s->counter_int("passed"), counted);
    }
}

// Every counter at a bound, then results counted: the totals and the rate
// are exact, and no sum leaves 64 bits.
TEST(SummaryTest, CountersAtTheBoundCountAndSumExactly) {
    const int64_t bound = Summary::MAX_COUNTER;
    // Runs at both ends of the range, since the negative sums have to fit as well.
    for (int64_t sign : {1, -1}) {
        SCOPED_TRACE(sign);
        auto s = make_node<Summary>();
        Map all;
        for (const auto& name : Summary::field_order()) all.set(name, sign * bound);
        // Only skipped is given as a text, and it is not among the words counted below, because
        // counting into a text is refused.
        all.set("skipped", std::to_string(sign * bound));  // a text the sums read as its number
        s->set_args(all);
        EXPECT_EQ(s->total(), sign * 9 * bound);
        // The bound applies to what a client sets, not to counting: from 2^58 these calls take
        // passed to 2^58 + 3, past MAX_COUNTER. With the one failed result the total grows by 4.
        for (int i = 0; i < 3; ++i) s->add_result("passed");
        s->add_result("failed");
        EXPECT_EQ(s->get("passed"), Value(sign * bound + 3));
        EXPECT_EQ(s->get("failed"), Value(sign * bound + 1));
        EXPECT_EQ(s->total(), sign * 9 * bound + 4);
        EXPECT_EQ(s->item("total"), Value(sign * 9 * bound + 4));
        // The successes are passed, at the bound plus 3, and passx, at the bound, hence twice the
        // bound plus 3.
        EXPECT_DOUBLE_EQ(s->success_rate(), static_cast<double>(2 * sign * bound + 3) * 100.0 /
                                                static_cast<double>(sign * 9 * bound + 4));
        // The total must be written from the integer. For the positive sign it is
        // 2594073385365405700, and doubles of that size are 512 apart, so a detour through one
        // would lose the added 4.
        const std::string total = "<total>" + std::to_string(sign * 9 * bound + 4) + "</total>";
        EXPECT_NE(xml_of(s).find(total), std::string::npos) << xml_of(s);
        EXPECT_NE(results_only(s).find(total), std::string::npos) << results_only(s);
    }
}
