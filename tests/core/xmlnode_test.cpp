#include <gtest/gtest.h>

#include "platform/errors.hpp"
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
