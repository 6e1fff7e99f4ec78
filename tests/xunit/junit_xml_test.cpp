/*
 * Checks the XML that JUnitXmlWriter makes from suites and cases built by hand. Whole documents
 * are compared as text, once from to_xml and once from the pieces that write hands to a callback,
 * both fed by the same sample suites. Seconds are compared with fmt's own output over a large set
 * of values. The last tests parse the document back with pugixml, to see that texts survive
 * escaping and that the count of replaced characters is right.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "server/reports/junit_xml.hpp"

using namespace ledgra;

namespace {

// Sample data with one case for each outcome. The first suite takes 1.5 + 0.25 = 1.75 s and the
// second 2.0004 s, so the root shows 3.7504 as "3.750". The third has no cases and is written as a
// single closed element.
std::vector<JUnitSuite> two_suites() {
    // Without a class name the classname attribute is left out, not written empty.
    JUnitCase passed("001_commonSetup", std::nullopt, 1.5, "out", "err");
    // Empty outputs still give their elements, in the short form <system-out/>.
    JUnitCase failed("002_first", std::string("pkg.First"), 0.25, "", "");
    // The ampersand must come out as &amp;, while the leading space of the text is kept.
    failed.add_failure_info("Test failed", " see: http://h/?a=1&b=2");
    JUnitCase errored("003_second", std::nullopt, 0, "out", "err");
    // An empty text leaves the error element with its message alone.
    errored.add_error_info("Test aborted", "");
    // Two errors beside one failure, so that the two counts cannot change places unseen.
    JUnitCase errored_too("004_third", std::nullopt, 0, "", "");
    errored_too.add_error_info("Test errored", "");
    JUnitCase skipped("001_only", std::nullopt, 2.0004, "out", "err");
    skipped.add_skipped_info("Test blocked", "why");
    return {JUnitSuite("001_ping", {passed, failed, errored, errored_too}), JUnitSuite("002_task", {skipped}),
            JUnitSuite("003_empty", {})};
}

}  // namespace

// Fixes the document byte for byte, indentation and order of attributes included. Note that the
// root element carries no skipped count, though each suite does.
TEST(JUnitXmlWriter, WritesSuitesCasesCountsAndInformation) {
    EXPECT_EQ(JUnitXmlWriter::to_xml(two_suites()).text,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<testsuites tests=\"5\" failures=\"1\" errors=\"2\" time=\"3.750\">\n"
              "  <testsuite name=\"001_ping\" tests=\"4\" failures=\"1\" errors=\"2\" skipped=\"0\" time=\"1.750\">\n"
              "    <testcase name=\"001_commonSetup\" time=\"1.500\">\n"
              "      <system-out>out</system-out>\n"
              "      <system-err>err</system-err>\n"
              "    </testcase>\n"
              "    <testcase name=\"002_first\" classname=\"pkg.First\" time=\"0.250\">\n"
              "      <failure message=\"Test failed\"> see: http://h/?a=1&amp;b=2</failure>\n"
              "      <system-out/>\n"
              "      <system-err/>\n"
              "    </testcase>\n"
              "    <testcase name=\"003_second\" time=\"0.000\">\n"
              "      <error message=\"Test aborted\"/>\n"
              "      <system-out>out</system-out>\n"
              "      <system-err>err</system-err>\n"
              "    </testcase>\n"
              "    <testcase name=\"004_third\" time=\"0.000\">\n"
              "      <error message=\"Test errored\"/>\n"
              "      <system-out/>\n"
              "      <system-err/>\n"
              "    </testcase>\n"
              "  </testsuite>\n"
              "  <testsuite name=\"002_task\" tests=\"1\" failures=\"0\" errors=\"0\" skipped=\"1\" time=\"2.000\">\n"
              "    <testcase name=\"001_only\" time=\"2.000\">\n"
              "      <skipped message=\"Test blocked\">why</skipped>\n"
              "      <system-out>out</system-out>\n"
              "      <system-err>err</system-err>\n"
              "    </testcase>\n"
              "  </testsuite>\n"
              "  <testsuite name=\"003_empty\" tests=\"0\" failures=\"0\" errors=\"0\" skipped=\"0\" time=\"0.000\"/>\n"
              "</testsuites>\n");
}

// Times are written as "{:.3f}" writes them: whole microseconds (elapsed
// times) around every millisecond, the half-way ones among them, either
// sign, far from zero; and values that are no whole microseconds.
TEST(JUnitXmlWriter, SecondsHaveThreeDecimalsAsFmtWritesThem) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Covers the edges: negative zero and tiny negatives, which keep their sign as "-0.000", a
    // value whose rounding could carry through a row of nines, magnitudes far beyond a 64-bit
    // count of microseconds, the smallest positive double, infinities and NaN.
    std::vector<double> values = {0.0,    -0.0,   0.1 + 0.2,      1e-7,  -1e-7,   0.0005, -0.0005, 0.0015,
                                  2.5e-4, 999999999.9995, 1e9,  -1e9,   1e15,    1e300,  -1e300,  5e-324,
                                  inf,    -inf,   std::numeric_limits<double>::quiet_NaN()};
    // Steps through -0.02 to 0.02 s one microsecond at a time, 40,001 values.
    for (int64_t micros = -20'000; micros <= 20'000; ++micros) values.push_back(static_cast<double>(micros) / 1e6);
    // The fixed seed gives the same values on each run, so a failure can be repeated.
    std::mt19937_64 random(7);
    for (int i = 0; i < 20'000; ++i) {
        // The remainder is cast to a signed type before the subtraction, giving -10^15 up to 10^15
        // - 1 microseconds, about a thousand million seconds either way.
        const auto micros = static_cast<int64_t>(random() % 2'000'000'000'000'000) - 1'000'000'000'000'000;
        values.push_back(static_cast<double>(micros) / 1e6);
        // Dropping to whole milliseconds and adding 500 lands between two of them: 1'234'567
        // becomes 1'234'500, that is 1.2345 s. Division truncates toward zero, so -1'234'567
        // becomes -1'233'500, also half-way.
        values.push_back(static_cast<double>(micros / 1000 * 1000 + 500) / 1e6);  // half-way
    }
    for (double seconds : values) {
        // The "x" shows that append_seconds adds to the text and does not overwrite it.
        std::string out = "x";
        JUnitXmlWriter::append_seconds(out, seconds);
        // Stops at the first mismatch, as some 80,000 values are tried; the hexadecimal form names
        // the exact double.
        ASSERT_EQ(out, "x" + fmt::format("{:.3f}", seconds)) << fmt::format("{:a}", seconds);
    }
}

TEST(JUnitXmlWriter, NoSuitesIsAnEmptyDocumentElement) {
    EXPECT_EQ(JUnitXmlWriter::to_xml({}).text,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<testsuites tests=\"0\" failures=\"0\" errors=\"0\" time=\"0.000\"/>\n");
}

TEST(JUnitXmlWriter, StreamedPiecesMakeTheSameDocument) {
    std::string streamed;
    // Each piece is copied into the string during its own call, so no view is kept. Where the
    // pieces are cut is not checked.
    size_t replaced = JUnitXmlWriter::write(two_suites(), [&](std::string_view piece) { streamed += piece; });
    EXPECT_EQ(streamed, JUnitXmlWriter::to_xml(two_suites()).text);
    // The sample contains an "&", so a character that is merely escaped does not count as
    // replaced.
    EXPECT_EQ(replaced, 0u);
}

// Cases that share their output texts and cases that do not, texts of one
// length among them: each case shows its own, and what escaping replaced is
// counted for every case that writes it.
TEST(JUnitXmlWriter, EachCaseShowsItsOwnOutputs) {
    // The four texts are equally long, so telling them apart takes their content and not just
    // their length. The last holds a control character that XML 1.0 forbids.
    const std::string out1 = "o1", out2 = "o2", err1 = "e1", err2 = "e\x01";
    // The sequence repeats a pair, changes one side at a time and then returns to earlier texts.
    // err2 occurs in two entries, hence two replacements.
    const std::pair<const std::string*, const std::string*> outputs[] = {
        {&out1, &err1}, {&out1, &err1}, {&out2, &err1}, {&out2, &err2}, {&out1, &err2}, {&out1, &err1}};
    std::vector<JUnitCase> cases;
    for (const auto& [out, err] : outputs) cases.emplace_back("c", std::nullopt, 0, *out, *err);
    platform::XmlText xml = JUnitXmlWriter::to_xml({JUnitSuite("s", cases)});
    EXPECT_EQ(xml.replaced, 2u);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(xml.text.c_str()));
    size_t i = 0;
    for (pugi::xml_node c : doc.child("testsuites").child("testsuite").children("testcase")) {
        // Guards the table lookups below against surplus testcases; the check after the loop
        // catches missing ones.
        ASSERT_LT(i, std::size(outputs));
        EXPECT_EQ(std::string(c.child_value("system-out")), *outputs[i].first) << i;
        // The three bytes are U+FFFD in UTF-8, which stands in for the forbidden character.
        EXPECT_EQ(std::string(c.child_value("system-err")), *outputs[i].second == err2 ? "e\xEF\xBF\xBD" : *outputs[i].second) << i;
        ++i;
    }
    EXPECT_EQ(i, std::size(outputs));
}

// Client texts reach names, messages and outputs: markup stays text, and a
// character XML 1.0 cannot hold never makes the document unreadable.
TEST(JUnitXmlWriter, ClientTextsStayTextAndTheDocumentAlwaysParses) {
    // \x01 is valid UTF-8 but not allowed in XML 1.0, and \xff can never occur in UTF-8; each
    // becomes one U+FFFD. The markup characters come back unchanged once parsed.
    const std::string bad = std::string("a<b>&\"c\" \x01 \xff z");
    const std::string kept = "a<b>&\"c\" \xEF\xBF\xBD \xEF\xBF\xBD z";
    JUnitCase c(bad, bad, 1, bad, bad);
    c.add_failure_info(bad, bad);
    platform::XmlText xml = JUnitXmlWriter::to_xml({JUnitSuite(bad, {c})});
    // The seven are the suite name, the case's name, class name and two outputs, and the failure's
    // message and text.
    EXPECT_EQ(xml.replaced, 14u);  // two in each of the seven texts

    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_buffer(xml.text.data(), xml.text.size())) << xml.text;
    pugi::xml_node suite = doc.child("testsuites").child("testsuite");
    pugi::xml_node tc = suite.child("testcase");
    EXPECT_EQ(suite.attribute("name").value(), kept);
    EXPECT_EQ(tc.attribute("name").value(), kept);
    EXPECT_EQ(tc.attribute("classname").value(), kept);
    EXPECT_EQ(tc.child("failure").attribute("message").value(), kept);
    EXPECT_EQ(std::string(tc.child("failure").text().get()), kept);
    EXPECT_EQ(std::string(tc.child("system-out").text().get()), kept);
    EXPECT_EQ(std::string(tc.child("system-err").text().get()), kept);
}
