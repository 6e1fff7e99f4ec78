#include <gtest/gtest.h>

#include "platform/errors.hpp"
#include "platform/utf8.hpp"
#include "platform/xmlnode.hpp"
#include "platform/xmltext.hpp"

using namespace ledgra::platform;

namespace {
// Writes the same small report into any node.
void write_sample(XmlNode doc) {
    XmlNode root = doc.append_child("root");
    root.append_attribute("a").set_value("1 & \"2\"");
    root.append_child("empty");
    root.append_child("text").text().set("x<y");
    XmlNode inner = root.append_child("inner");
    inner.append_child("leaf").text().set("1");
    inner.append_child("leaf").text().set("");
    root.append_child("after");
}
}  // namespace

TEST(XmlTextWriterTest, StreamedTextEqualsTheTextOfTheSameTree) {
    pugi::xml_document doc;
    write_sample(doc);
    XmlTextWriter writer;
    write_sample(writer.document());
    std::string streamed = writer.finish();
    EXPECT_EQ(streamed, pretty_xml(doc.document_element()).text);
    EXPECT_EQ(streamed,
              "<?xml version=\"1.0\" ?>\n"
              "<root a=\"1 &amp; &quot;2&quot;\">\n"
              "  <empty/>\n"
              "  <text>x&lt;y</text>\n"
              "  <inner>\n"
              "    <leaf>1</leaf>\n"
              "    <leaf/>\n"
              "  </inner>\n"
              "  <after/>\n"
              "</root>\n");
}

TEST(XmlTextWriterTest, HandsOnTextInPiecesAndCountsReplacements) {
    std::string received;
    XmlTextWriter writer([&](std::string_view piece) { received += piece; });
    XmlNode root = writer.document().append_child("r");
    for (int i = 0; i < 50000; ++i) root.append_child("item").text().set("value\x01");
    EXPECT_EQ(writer.finish(), "");
    EXPECT_EQ(writer.replaced(), 50000u);
    EXPECT_EQ(received.rfind("</r>\n"), received.size() - 5);
    EXPECT_NE(received.find("<item>value\xEF\xBF\xBD</item>"), std::string::npos);
}

TEST(XmlTextWriterTest, WritingIntoAFinishedElementIsRefused) {
    XmlTextWriter writer;
    XmlNode root = writer.document().append_child("r");
    XmlNode first = root.append_child("a");
    root.append_child("b");
    EXPECT_THROW(first.append_attribute("x").set_value("1"), RuntimeError);
    EXPECT_THROW(first.text().set("late"), RuntimeError);
}

// Long texts are searched several bytes at a time: a character to escape or
// replace is found at any place among plain ones, in text and in attributes.
TEST(XmlEscapingTest, FindsEachSpecialCharacterAnywhereInALongText) {
    struct Case {
        std::string raw, in_text, in_attribute;
    };
    const std::string bad = "\xEF\xBF\xBD";
    const Case cases[] = {{"&", "&amp;", "&amp;"},       {"<", "&lt;", "&lt;"},   {">", "&gt;", "&gt;"},
                          {"\"", "\"", "&quot;"},        {"\x01", bad, bad},      {"\x1f", bad, bad},
                          {"\t\n", "\t\n", "\t\n"},      {"\xff", bad, bad},      {"\xef\xbf\xbf", bad, bad},
                          {"\xc3\xa9", "\xc3\xa9", "\xc3\xa9"}};
    const std::string plain = "plain text, 19 long";
    for (const auto& c : cases)
        for (size_t at = 0; at <= plain.size(); ++at) {
            const std::string text = plain.substr(0, at) + c.raw + plain.substr(at);
            std::string in_text, in_attribute;
            append_xml_escaped(in_text, text);
            append_xml_escaped(in_attribute, text, {.attribute = true});
            EXPECT_EQ(in_text, plain.substr(0, at) + c.in_text + plain.substr(at)) << at;
            EXPECT_EQ(in_attribute, plain.substr(0, at) + c.in_attribute + plain.substr(at)) << at;
        }
}

// The first and last character of each UTF-8 length, and the forms just
// past them: the repair (log excerpts, the results file) and the XML writer
// (reports, answers) keep every well-formed character, write the XML writer's
// one non-character here (U+FFFF) as U+FFFD, and write each byte of an
// overlong form or a surrogate, and each sequence above U+10FFFF, as U+FFFD;
// the check of a request's bytes refuses the same ones.
TEST(Utf8RepairTest, EveryLengthBoundaryKeptOrReplacedAlikeByTheRepairAndTheXmlWriter) {
    const std::string bad = "\xEF\xBF\xBD";
    struct Case {
        const char* name;
        std::string bytes;
        std::string repaired, in_xml;  // "" for the bytes as they are
    };
    const Case cases[] = {
        {"U+007F", "\x7F", "", ""},
        {"U+0080", "\xC2\x80", "", ""},
        {"U+07FF", "\xDF\xBF", "", ""},
        {"U+0800", "\xE0\xA0\x80", "", ""},
        {"U+D7FF", "\xED\x9F\xBF", "", ""},
        {"U+E000", "\xEE\x80\x80", "", ""},
        {"U+FFFD", bad, "", ""},
        {"U+FFFF", "\xEF\xBF\xBF", "", bad},
        {"U+10000", "\xF0\x90\x80\x80", "", ""},
        {"U+10FFFF", "\xF4\x8F\xBF\xBF", "", ""},
        {"U+007F overlong in two bytes", "\xC1\xBF", bad + bad, bad + bad},
        {"U+07FF overlong in three bytes", "\xE0\x9F\xBF", bad + bad + bad, bad + bad + bad},
        {"U+FFFF overlong in four bytes", "\xF0\x8F\xBF\xBF", bad + bad + bad + bad, bad + bad + bad + bad},
        {"surrogate U+D800", "\xED\xA0\x80", bad + bad + bad, bad + bad + bad},
        {"U+110000", "\xF4\x90\x80\x80", bad, bad},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = "a" + c.bytes + "z";
        const std::string repaired = "a" + (c.repaired.empty() ? c.bytes : c.repaired) + "z";
        const std::string in_xml = "a" + (c.in_xml.empty() ? c.bytes : c.in_xml) + "z";
        std::string out;
        EXPECT_EQ(append_utf8_repaired(out, text), c.repaired.empty() ? 0u : c.repaired.size() / bad.size());
        EXPECT_EQ(out, repaired);
        // The check of a request read as UTF-8 stops at the first byte the repair replaces, after a character
        // beyond ASCII and a few ASCII bytes, or many, as well.
        for (const std::string before : {"a", "\xC3\xA9" "abc", "\xC3\xA9" "abcdefghijklmnopqrstuvwxyz0123456789"}) {
            const size_t refused_at = before.size() + (c.repaired.empty() ? c.bytes.size() + 1 : 0);
            EXPECT_EQ(utf8_end(before + c.bytes + "z", 0), refused_at) << before;
        }

        XmlTextWriter writer;
        XmlNode root = writer.document().append_child("r");
        root.append_attribute("a").set_value(text);
        root.text().set(text);
        EXPECT_EQ(writer.finish(), std::string(XmlTextWriter::PLAIN_DECLARATION) + "\n<r a=\"" + in_xml + "\">" +
                                       in_xml + "</r>\n");
        EXPECT_EQ(writer.replaced(), c.in_xml.empty() ? 0u : 2 * c.in_xml.size() / bad.size());
    }
}
