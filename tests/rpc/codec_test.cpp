#include <gtest/gtest.h>

#include "platform/datetime.hpp"
#include "platform/rpc/base64.hpp"
#include "platform/rpc/xmlrpc.hpp"
#include "tests/rpc/encoded_text.hpp"
#include "toplevel/ledgranode.hpp"

namespace ledgra::platform::rpc {
namespace {

struct RoundTrip {
    const char* name;
    Value value;
};

class CodecRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(CodecRoundTrip, ResponseCarriesTheValueUnchanged) {
    const Value& v = GetParam().value;
    Response r = parse_response(encode_response(v));
    ASSERT_FALSE(r.is_fault);
    EXPECT_EQ(r.value, v) << encode_response(v);
    EXPECT_EQ(r.value.kind(), v.kind());
}

TEST_P(CodecRoundTrip, CallCarriesTheValueAsAParameter) {
    MethodCall c = parse_call(encode_call("echo", List{GetParam().value, 1}));
    EXPECT_EQ(c.method, "echo");
    ASSERT_EQ(c.params.size(), 2u);
    EXPECT_EQ(c.params[0], GetParam().value);
}

Map ordered() {
    Map m;
    m.set("zeta", 1);
    m.set("alpha", "two");
    m.set("mid", List{});
    m.set("empty", Map{});
    return m;
}

INSTANTIATE_TEST_SUITE_P(
    Values, CodecRoundTrip,
    ::testing::Values(RoundTrip{"nil", Value()}, RoundTrip{"true", Value(true)}, RoundTrip{"false", Value(false)},
                      RoundTrip{"zero", Value(0)}, RoundTrip{"int_min", Value(int64_t{-2147483648LL})},
                      RoundTrip{"int_max", Value(int64_t{2147483647})}, RoundTrip{"double", Value(1.5)},
                      RoundTrip{"negative_double", Value(-0.000125)}, RoundTrip{"empty_text", Value("")},
                      RoundTrip{"markup_text", Value("a<b & c>d ]]> \"q\" 'x'")},
                      RoundTrip{"line_ends", Value("one\r\ntwo\rthree\n")}, RoundTrip{"blanks_only", Value("   ")},
                      RoundTrip{"utf8", Value("caf\xc3\xa9 \xe2\x9c\x93")},
                      RoundTrip{"datetime", Value(from_civil({2024, 3, 5, 14, 7, 9, 0}))},
                      RoundTrip{"binary", Value(Binary{std::string("\0\x01\xff<&", 5)})},
                      RoundTrip{"binary_empty", Value(Binary{})}, RoundTrip{"empty_list", Value(List{})},
                      RoundTrip{"empty_map", Value(Map{})}, RoundTrip{"ordered_map", Value(ordered())},
                      RoundTrip{"nested", Value(List{Value(), List{1, "x"}, Map{{"k", Map{{"n", Value()}}}}})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Codec, TupleTravelsAsArray) {
    Response r = parse_response(encode_response(Value(Tuple{{1, "a"}})));
    EXPECT_EQ(r.value, Value(List{1, "a"}));
}

TEST(Codec, EncodesTheWireForms) {
    EXPECT_EQ(encode_response(Value()),
              "<?xml version=\"1.0\"?>\n<methodResponse><params><param><value><nil/></value></param></params>"
              "</methodResponse>\n");
    std::string out;
    encode_value(out, Value(Map{{"a", true}, {"b", List{}}}));
    EXPECT_EQ(out,
              "<value><struct><member><name>a</name><value><boolean>1</boolean></value></member>"
              "<member><name>b</name><value><array><data></data></array></value></member></struct></value>");
    out.clear();
    encode_value(out, Value(from_civil({2024, 3, 5, 14, 7, 9, 250})));
    EXPECT_EQ(out, "<value><dateTime.iso8601>20240305T14:07:09</dateTime.iso8601></value>");
}

TEST(Codec, WritesCharactersXmlCannotHoldAsReplacements) {
    const std::string sent = std::string("a\x01" "b\x00" "c", 5) + "\xC0\x80" "d\xEF\xBF\xBE" "e\xE2\x82";
    const std::string want = "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\xEF\xBF\xBD\xEF\xBF\xBD" "d\xEF\xBF\xBD" "e\xEF\xBF\xBD\xEF\xBF\xBD";
    std::string wire = encode_response(Value(sent));
    EXPECT_EQ(wire.find('\x01'), std::string::npos);
    EXPECT_EQ(parse_response(wire).value, Value(want));
    // Tab, line feed and characters outside the ASCII range pass unchanged.
    EXPECT_EQ(parse_response(encode_response(Value("\t\n\xF0\x9F\x98\x80"))).value, Value("\t\n\xF0\x9F\x98\x80"));
}

TEST(Codec, RefusesWhatXmlRpcCannotCarry) {
    std::string out;
    EXPECT_THROW(encode_value(out, Value(Duration{5})), TypeError);
    EXPECT_THROW(encode_value(out, Value(make_node<LedgraNode>())), TypeError);
}

// Any integer a client sent (as <i8> or <int>) can go back out: past 32 bits
// as <i8>, which common clients read, within them as <int>.
TEST(Codec, WideIntegersTravelAsI8OnlyWhenTheyNeedIt) {
    std::string out;
    for (int64_t i : {int64_t{3} << 30, int64_t{-2147483649LL}, int64_t{-1}, int64_t{2147483647},
                      int64_t{-2147483648LL}, int64_t{2147483648LL}})
        encode_value(out, Value(i));
    EXPECT_EQ(out,
              "<value><i8>3221225472</i8></value><value><i8>-2147483649</i8></value><value><int>-1</int></value>"
              "<value><int>2147483647</int></value><value><int>-2147483648</int></value>"
              "<value><i8>2147483648</i8></value>");
    EXPECT_EQ(parse_response(encode_response(Value(List{1, int64_t{1} << 40}))).value,
              Value(List{1, int64_t{1} << 40}));
    EXPECT_EQ(parse_response(encode_response(Value(INT64_MIN))).value, Value(INT64_MIN));
}

struct Decoded {
    const char* value_xml;
    Value expected;
};

TEST(Codec, DecodesEveryValueForm) {
    const Decoded cases[] = {
        {"<value>plain text</value>", Value("plain text")},
        {"<value></value>", Value("")},
        {"<value><string/></value>", Value("")},
        {"<value><i4>-7</i4></value>", Value(-7)},
        {"<value><int> 42 </int></value>", Value(42)},
        {"<value><i8>8589934592</i8></value>", Value(int64_t{8589934592LL})},
        {"<value><boolean>0</boolean></value>", Value(false)},
        {"<value><double>-2.5E3</double></value>", Value(-2500.0)},
        {"<value><nil/></value>", Value()},
        {"<value><ex:nil/></value>", Value()},
        {"<value><base64>aGVs\nbG8=</base64></value>", Value(Binary{"hello"})},
        {"<value><dateTime.iso8601>2024-03-05T14:07:09</dateTime.iso8601></value>",
         Value(from_civil({2024, 3, 5, 14, 7, 9, 0}))},
        {"<value>\n  <struct>\n <member><name>b</name><value>1</value></member>\n"
         " <member><name>a</name><value><int>2</int></value></member></struct>\n</value>",
         Value(Map{{"b", "1"}, {"a", 2}})},
        {"<value><struct></struct></value>", Value(Map{})},
        // A member's parts in either order.
        {"<value><struct><member><value><int>1</int></value><name>v</name></member>"
         "<member><name>x</name><value>2</value></member></struct></value>",
         Value(Map{{"v", 1}, {"x", "2"}})},
        {"<value><array><data/></array></value>", Value(List{})},
        {"<value>&lt;&amp;&#65;</value>", Value("<&A")},
        {"<value>it&apos;s &quot;so&quot; &gt; that</value>", Value("it's \"so\" > that")},
        {"<value><struct><member><name>it&apos;s</name><value>1</value></member></struct></value>",
         Value(Map{{"it's", "1"}})},
        // A character reference becomes its UTF-8 bytes: the last and the
        // first character of each length, hexadecimal and decimal.
        {"<value>&#x7F;&#x80;</value>", Value("\x7F\xC2\x80")},
        {"<value>&#x7FF;&#x800;</value>", Value("\xDF\xBF\xE0\xA0\x80")},
        {"<value>&#xFFFD;&#x10000;</value>", Value("\xEF\xBF\xBD\xF0\x90\x80\x80")},
        {"<value>&#x10FFFF;</value>", Value("\xF4\x8F\xBF\xBF")},
        {"<value>&#127;&#128;&#2047;&#2048;&#65533;&#65536;&#1114111;</value>",
         Value("\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBD\xF0\x90\x80\x80\xF4\x8F\xBF\xBF")},
        {"<value><string><![CDATA[&#0;]]></string></value>", Value("&#0;")},
        // A control character sent as it is reads as U+FFFD; DEL is a character XML holds.
        {"<value>a\x01" "b\x1F" "c\x7F" "d</value>", Value("a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\x7F" "d")},
        // A comment or a CDATA section inside a text splits nothing off it.
        {"<value>ab<!-- c -->cd</value>", Value("abcd")},
        {"<value><string>a&amp;<![CDATA[<b>]]>c&#65;<!---->d</string></value>", Value("a&<b>cAd")},
        {"<value><struct><member><name>k<!---->ey</name><value>1</value></member></struct></value>",
         Value(Map{{"key", "1"}})},
        {"<value><int>1<!---->2</int></value>", Value(12)},
        // A declaration in a text is none.
        {"<value><![CDATA[<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>]]></value>",
         Value("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>")},
    };
    for (const auto& c : cases) {
        std::string body = std::string("<methodCall><methodName>m</methodName><params><param>") + c.value_xml +
                           "</param></params></methodCall>";
        const MethodCall call = parse_call(body);
        ASSERT_EQ(call.params.size(), 1u) << c.value_xml;
        EXPECT_EQ(call.params[0], c.expected) << c.value_xml;
        EXPECT_EQ(call.params[0].kind(), c.expected.kind()) << c.value_xml;
    }
}

// A member name sent again keeps the place of its first sending and takes
// the last value, in a struct of a few members as in one of thousands.
TEST(Codec, ARepeatedMemberNameKeepsItsPlaceAndTakesTheLastValue) {
    for (int members : {3, 5000}) {
        std::string body = "<methodCall><methodName>m</methodName><params><param><value><struct>";
        for (int i = 0; i < members; ++i)
            body += "<member><name>m" + std::to_string(i) + "</name><value><int>" + std::to_string(i) + "</int></value></member>";
        body += "<member><name>m1</name><value>again</value></member></struct></value></param></params></methodCall>";
        MethodCall call = parse_call(body);
        const Map& got = call.params.at(0).as_map();
        ASSERT_EQ(got.size(), size_t(members)) << members;
        EXPECT_EQ(got.keys()[1], "m1");
        EXPECT_EQ(got.at("m1"), Value("again"));
        EXPECT_EQ(got.at("m2"), Value(2));
        EXPECT_EQ(got.keys().back(), "m" + std::to_string(members - 1));
    }
}

TEST(Codec, AMethodNameIsAllItsTextAroundCommentsAndCdata) {
    for (const char* name : {"test_<!-- x -->connection", "test_<![CDATA[connection]]>", "<![CDATA[test_]]>connection"})
        EXPECT_EQ(parse_call(std::string("<methodCall><methodName>") + name + "</methodName></methodCall>").method,
                  "test_connection")
            << name;
}

// A text is all of its character data: a blank piece before, between or
// after comments, CDATA sections and processing instructions is part of
// it. The blanks between elements where XML-RPC has element content are
// not.
struct RawCall {
    const char* body;
    const char* method;
    List params;
};

TEST(Codec, EveryPieceOfATextCountsBlanksIncluded) {
    const RawCall cases[] = {
        {"<methodCall><methodName><![CDATA[test_connection]]> </methodName></methodCall>", "test_connection ", {}},
        {"<methodCall><methodName>test_connection<!--x--> </methodName></methodCall>", "test_connection ", {}},
        {"<methodCall><methodName> <!--x-->test_connection</methodName></methodCall>", " test_connection", {}},
        {"<methodCall><methodName>\n<?pi x?>m</methodName></methodCall>", "\nm", {}},
        {"<methodCall><methodName>m</methodName><params><param><value><string><![CDATA[zq]]> </string></value>"
         "</param><param><value><string>su<!--c--> </string></value></param><param><value><string> <![CDATA[a]]>"
         " <!--c--> b </string></value></param></params></methodCall>",
         "m",
         {"zq ", "su ", " a  b "}},
        {"<methodCall><methodName>m</methodName><params><param><value><struct><member><name><![CDATA[pid]]> </name>"
         "<value>1</value></member><member><name>\t<!---->k</name><value>2</value></member></struct></value></param>"
         "</params></methodCall>",
         "m",
         {Map{{"pid ", "1"}, {"\tk", "2"}}}},
        // Bare text in a value.
        {"<methodCall><methodName>m</methodName><params><param><value> <!--c--> </value></param><param><value>"
         "<![CDATA[x]]>\n</value></param><param><value>\t<?pi?> y</value></param></params></methodCall>",
         "m",
         {"  ", "x\n", "\t y"}},
        // Indentation wherever XML-RPC has element content, as a pretty
        // printer writes it; a value's own text keeps its blanks.
        {"<?xml version=\"1.0\"?>\n<methodCall>\n  <methodName>m</methodName>\n  <params>\n    <param>\n"
         "      <value>\n        <struct>\n          <member>\n            <name>a</name>\n"
         "            <value><string>x</string></value>\n          </member>\n          <member>\n"
         "            <name>b</name>\n            <value>\n              <array>\n                <data>\n"
         "                  <value><int> 1 </int></value>\n                  <value>  </value>\n"
         "                  <value>\n <!--c-->\n <nil/>\n </value>\n"
         "                </data>\n              </array>\n            </value>\n          </member>\n"
         "        </struct>\n      </value>\n    </param>\n    <param><value><![CDATA[c]]> </value></param>\n"
         "  </params>\n</methodCall>\n",
         "m",
         {Map{{"a", "x"}, {"b", List{1, "  ", Value()}}}, "c "}},
    };
    for (const auto& c : cases) {
        const MethodCall call = parse_call(c.body);
        EXPECT_EQ(call.method, c.method) << c.body;
        EXPECT_EQ(Value(call.params), Value(c.params)) << c.body;
    }
    // An answer is read the same way.
    EXPECT_EQ(parse_response("<methodResponse><params><param><value><string><![CDATA[ok]]> </string></value></param>"
                             "</params></methodResponse>")
                  .value,
              Value("ok "));
}

TEST(Codec, CallWithoutParams) {
    MethodCall call = parse_call("<?xml version='1.0'?><methodCall><methodName>system.listMethods</methodName></methodCall>");
    EXPECT_EQ(call.method, "system.listMethods");
    EXPECT_TRUE(call.params.empty());
}

TEST(Codec, RefusesBodiesThatAreNotCalls) {
    const char* bodies[] = {
        "",
        "not xml at all",
        "<methodCall><methodName>m</methodName>",
        "<methodResponse><params/></methodResponse>",
        "<methodCall><params/></methodCall>",
        "<methodCall><methodName>m</methodName><params><param><value><bogus>1</bogus></value></param></params></methodCall>",
        "<methodCall><methodName>m</methodName><params><param><value><int>12x</int></value></param></params></methodCall>",
        "<methodCall><methodName>m</methodName><params><param><value><int></int></value></param></params></methodCall>",
        "<methodCall><methodName>m</methodName><params><param><value><boolean>2</boolean></value></param></params></methodCall>",
        "<methodCall><methodName>m</methodName><params><param><value><double>x</double></value></param></params></methodCall>",
        "<methodCall><methodName>m</methodName><params><param><value><base64>@@</base64></value></param></params></methodCall>",
        "<methodCall><methodName>m</methodName><params><param><value><dateTime.iso8601>yesterday</dateTime.iso8601></value>"
        "</param></params></methodCall>",
        "<methodCall><methodName>m</methodName><params><param><value><struct><member><value>1</value></member></struct>"
        "</value></param></params></methodCall>",
        "<methodCall><methodName>m</methodName><params><param/></params></methodCall>",
        "<?xml version=\"1.0\"?><!DOCTYPE lol [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>"
        "<methodCall><methodName>&b;</methodName></methodCall>",
        "<!DOCTYPE methodCall SYSTEM \"file:///etc/passwd\"><methodCall><methodName>m</methodName></methodCall>",
    };
    for (const char* body : bodies) EXPECT_THROW(parse_call(body), MessageError) << body;
}

TEST(Codec, FaultsTravelWithCodeAndText) {
    Response r = parse_response(encode_fault(108, Value("Client (host: h, pid: 1) <gone> & \"done\"")));
    ASSERT_TRUE(r.is_fault);
    EXPECT_EQ(r.fault_code, 108);
    EXPECT_EQ(r.fault_string, Value("Client (host: h, pid: 1) <gone> & \"done\""));
    EXPECT_THROW(parse_response("<methodResponse><fault><value><struct/></value></fault></methodResponse>"),
                 MessageError);
}

TEST(Codec, Base64OfEveryLength) {
    std::string bytes;
    for (int n = 0; n < 8; ++n) {
        EXPECT_EQ(base64_decode(base64_encode(bytes)), bytes);
        bytes += static_cast<char>(0xf0 + n);
    }
    EXPECT_EQ(base64_encode("hello"), "aGVsbG8=");
}

}  // namespace
}  // namespace ledgra::platform::rpc

namespace ledgra::platform::rpc {
namespace {

// A call whose one parameter is `depth` arrays, one inside the other.
std::string arrays_deep(int depth) {
    std::string body = "<methodCall><methodName>m</methodName><params><param>";
    for (int i = 0; i < depth; ++i) body += "<value><array><data>";
    for (int i = 0; i < depth; ++i) body += "</data></array></value>";
    return body + "</param></params></methodCall>";
}

TEST(Codec, NestingIsTakenUpToTheLimitAndRefusedBeyondIt) {
    List at_limit = parse_call(arrays_deep(MAX_VALUE_NESTING)).params;
    int depth = 0;
    for (const Value* v = &at_limit.front(); v && v->is_list(); ++depth)
        v = v->as_list().empty() ? nullptr : &v->as_list().front();
    EXPECT_EQ(depth, MAX_VALUE_NESTING);
    EXPECT_THROW(parse_call(arrays_deep(MAX_VALUE_NESTING + 1)), MessageError);
}

}  // namespace
}  // namespace ledgra::platform::rpc

namespace ledgra::platform::rpc {
namespace {

using testing_support::encoded;
using testing_support::Form;

// A call of one string parameter, `declaration` and `text` as written, the
// whole in `form`.
std::string written_call(Form form, bool mark, std::string_view declaration, std::string_view text) {
    return encoded(std::string(declaration) + "<methodCall><methodName>m</methodName><params><param><value><string>" +
                       std::string(text) + "</string></value></param></params></methodCall>",
                   form, mark);
}

struct Written {
    const char* name;
    Form form;
    bool mark;  // begins with its form's byte order mark
    const char* declaration;
    const char* text;     // in UTF-8 here, in `form` in the request
    const char* decoded;  // nullptr: `text` itself
};

// A request is read in the encoding its byte order mark or its declaration
// gives, whatever the spelling of the name, and its texts come out in UTF-8.
TEST(Codec, ReadsARequestInTheEncodingItDeclares) {
    const char* wide = "h\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80";  // "hé € 😀"
    const char* latin = "h\xC3\xA9 \xC3\xBC \xC3\xBF \xC2\xA9";   // "hé ü ÿ ©"
    const char* replaced = "a\xEF\xBF\xBE" "b\xEF\xBF\xBF" "c\x01" "d\xEF\xBF\xBD";  // U+FFFE U+FFFF U+0001 U+FFFD
    const char* replacements = "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\xEF\xBF\xBD" "d\xEF\xBF\xBD";
    // The characters either side of the surrogates, and the last one.
    const char* edges = "\xED\x9F\xBF \xEE\x80\x80 \xF4\x8F\xBF\xBF";  // U+D7FF U+E000 U+10FFFF
    // Its encoding past the first 512 characters.
    const std::string long_declaration = "<?xml version=\"1.0\"" + std::string(600, ' ') + "encoding=\"UTF-16\"?>";
    const Written cases[] = {
        {"utf8_undeclared", Form::Utf8, false, "", wide, nullptr},
        // Raw U+FFFE and U+FFFF, as raw control characters, are read as U+FFFD in every encoding.
        {"utf8_replaced", Form::Utf8, false, "", replaced, replacements},
        {"utf8_marked_replaced", Form::Utf8, true, "", replaced, replacements},
        {"ascii_replaced", Form::Utf8, false, "<?xml version=\"1.0\" encoding=\"US-ASCII\"?>", "a\x01",
         "a\xEF\xBF\xBD"},
        {"latin1_replaced", Form::Latin1, false, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", "\xC3\xA9\x01",
         "\xC3\xA9\xEF\xBF\xBD"},
        {"utf16le_replaced", Form::Utf16Le, true, "", replaced, replacements},
        {"utf16be_replaced", Form::Utf16Be, false, "<?xml version=\"1.0\" encoding=\"UTF-16\"?>", replaced,
         replacements},
        {"utf32le_replaced", Form::Utf32Le, true, "", replaced, replacements},
        {"utf32be_replaced", Form::Utf32Be, false, "<?xml version=\"1.0\" encoding=\"UTF-32\"?>", replaced,
         replacements},
        {"utf8_declared", Form::Utf8, false, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", wide, nullptr},
        {"utf8_spelt_short", Form::Utf8, false, "<?xml version='1.0' encoding='utf8'?>", wide, nullptr},
        {"utf8_marked", Form::Utf8, true, "<?xml version=\"1.0\"?>", wide, nullptr},
        // A processing instruction is no declaration, whatever it holds.
        {"utf8_instruction", Form::Utf8, false, "<?xml-stylesheet encoding=\"ISO-8859-1\"?>", wide, nullptr},
        {"utf16le_marked", Form::Utf16Le, true, "", wide, nullptr},
        {"utf16be_marked", Form::Utf16Be, true, "<?xml version=\"1.0\" encoding=\"UTF-16\"?>", wide, nullptr},
        {"utf16le_declared", Form::Utf16Le, false, "<?xml version='1.0' encoding='utf-16-le'?>\n", wide, nullptr},
        {"utf16be_declared", Form::Utf16Be, false, "<?xml version=\"1.0\" encoding=\"UTF-16\"?>", wide, nullptr},
        {"utf32le_marked", Form::Utf32Le, true, "", wide, nullptr},
        {"utf32be_marked", Form::Utf32Be, true, "<?xml version=\"1.0\" encoding=\"UTF-32\"?>", wide, nullptr},
        {"utf32le_declared", Form::Utf32Le, false, "<?xml version=\"1.0\" encoding=\"UTF-32LE\"?>", wide, nullptr},
        {"utf32be_declared", Form::Utf32Be, false, "<?xml version=\"1.0\" encoding=\"UTF-32\"?>", wide, nullptr},
        {"utf16be_edges", Form::Utf16Be, true, "", edges, nullptr},
        {"utf32le_edges", Form::Utf32Le, true, "", edges, nullptr},
        {"utf16le_long_declaration", Form::Utf16Le, false, long_declaration.c_str(), wide, nullptr},
        {"utf16be_spaced_declaration", Form::Utf16Be, true,
         "<?xml\tversion = '1.1'\r\n encoding\t=\t\"UTF-16\"  standalone='no' \n?>", wide, nullptr},
        {"utf8_standalone", Form::Utf8, false, "<?xml version='1.0' standalone='yes'?>", wide, nullptr},
        {"latin1_iso", Form::Latin1, false, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n", latin, nullptr},
        // As Python's standard client declares it.
        {"latin1_python", Form::Latin1, false, "<?xml version='1.0' encoding='iso-8859-1'?>\n", latin, nullptr},
        {"latin1_underscore", Form::Latin1, false, "<?xml version=\"1.0\" encoding=\"ISO_8859-1\"?>", latin, nullptr},
        {"latin1_name", Form::Latin1, false, "<?xml version=\"1.0\" encoding = \"latin1\" ?>", latin, nullptr},
        {"latin1_hyphen", Form::Latin1, false, "<?xml version=\"1.0\" encoding=\"Latin-1\"?>", latin, nullptr},
        {"latin1_standalone", Form::Latin1, false, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"no\"?>",
         latin, nullptr},
        {"latin1_c1", Form::Latin1, false, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", "\xC2\x80\xC2\x9F",
         nullptr},
        // Beyond its range only by reference.
        {"ascii", Form::Utf8, false, "<?xml version=\"1.0\" encoding=\"US-ASCII\"?>", "h&#233; &#x20AC;",
         "h\xC3\xA9 \xE2\x82\xAC"},
        {"ascii_short", Form::Utf8, false, "<?xml version=\"1.0\" encoding=\"ascii\"?>", "plain", nullptr},
        // Text beyond ASCII, late and of every length, in a body read as UTF-8 and in one in ISO-8859-1.
        {"utf8_every_length", Form::Utf8, false, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n",
         "Caf\xC3\xA9 Z\xC3\xBCrich \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF", nullptr},
        {"latin1_cafe", Form::Latin1, false, "<?xml version='1.0' encoding='iso-8859-1'?>\n",
         "Caf\xC3\xA9 Z\xC3\xBCrich", nullptr},
        // A declaration in a comment is none.
        {"declaration_in_comment", Form::Utf8, false, "<!-- <?xml version=\"1.0\" encoding=\"ISO-8859-1\"?> -->",
         wide, nullptr},
    };
    for (const auto& c : cases) {
        const std::string body = written_call(c.form, c.mark, c.declaration, c.text);
        const Value want(c.decoded ? c.decoded : c.text);
        try {
            const Value read = parse_call(body).params.at(0);
            EXPECT_EQ(read, want) << c.name;
            // The answer is in UTF-8, whatever the request was in.
            EXPECT_NE(encode_response(read).find(c.decoded ? c.decoded : c.text), std::string::npos) << c.name;
        } catch (const MessageError& e) {
            ADD_FAILURE() << c.name << ": " << e.str();
        }
    }
}

struct Refused {
    const char* name;
    Form form;
    bool mark;
    const char* declaration;
    const char* text;
    const char* message;  // its start
    const char* tail = "";  // bytes after the document, as they are
};

// A malformed declaration, one naming an encoding not read here, or one the
// document is not in, is refused, the encoding named; a document whose
// bytes are not in its encoding is refused at the first that is not. None is
// read as something else.
TEST(Codec, RefusesARequestInAnEncodingItCannotRead) {
    const char* lone_lead = "AB\xED\xA0\x80" "CD";  // U+D800 alone
    const Refused cases[] = {
        {"windows1252", Form::Utf8, false, "<?xml version=\"1.0\" encoding=\"windows-1252\"?>", "5 \x80",
         "unsupported encoding 'windows-1252'"},
        {"latin9", Form::Utf8, false, "<?xml version=\"1.0\" encoding=\"ISO-8859-15\"?>", "5 \xA4",
         "unsupported encoding 'ISO-8859-15'"},
        {"shift_jis", Form::Utf8, false, "<?xml version='1.0' encoding='Shift_JIS'?>", "plain",
         "unsupported encoding 'Shift_JIS'"},
        {"ascii_with_latin1", Form::Latin1, false, "<?xml version=\"1.0\" encoding=\"US-ASCII\"?>", "h\xC3\xA9",
         "byte 0xE9 at offset 110 is not in the declared encoding 'US-ASCII'"},
        {"utf16_in_bytes", Form::Utf8, false, "<?xml version=\"1.0\" encoding=\"UTF-16\"?>", "plain",
         "the document is not in its declared encoding 'UTF-16'"},
        {"latin1_after_utf8_mark", Form::Utf8, true, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", "h\xC3\xA9",
         "the document is not in its declared encoding 'ISO-8859-1'"},
        {"utf8_in_utf16", Form::Utf16Le, true, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "plain",
         "the document is not in its declared encoding 'UTF-8'"},
        {"big_declared_little_sent", Form::Utf16Le, true, "<?xml version=\"1.0\" encoding=\"UTF-16BE\"?>", "plain",
         "the document is not in its declared encoding 'UTF-16BE'"},
        {"utf32_in_utf16", Form::Utf16Be, false, "<?xml version=\"1.0\" encoding=\"UTF-32\"?>", "plain",
         "the document is not in its declared encoding 'UTF-32'"},
        // Without a byte order mark or a declaration a document is UTF-8.
        {"utf16_unmarked_undeclared", Form::Utf16Le, false, "<?xml version=\"1.0\"?>", "plain",
         "not well-formed XML"},
        {"doctype_in_utf16", Form::Utf16Le, true, "<!DOCTYPE methodCall SYSTEM \"file:///etc/passwd\">", "plain",
         "a document type declaration is not allowed"},
        {"utf16_lone_lead", Form::Utf16Le, true, "<?xml version=\"1.0\" encoding=\"UTF-16\"?>", lone_lead,
         "code unit 0xD800 at offset 220 is not in the declared encoding 'UTF-16'"},
        {"utf16_lone_lead_undeclared", Form::Utf16Be, true, "", lone_lead,
         "code unit 0xD800 at offset 142 is not in the encoding 'UTF-16BE' its byte order mark gives"},
        {"utf16_lone_trail", Form::Utf16Be, false, "<?xml version=\"1.0\" encoding=\"UTF-16BE\"?>",
         "AB\xED\xB0\x80" "CD", "code unit 0xDC00 at offset 222 is not in the declared encoding 'UTF-16BE'"},
        {"utf16_trail_after_trail", Form::Utf16Le, true, "", "\xED\xB0\x80\xED\xB0\x81",
         "code unit 0xDC00 at offset 138 is not in the encoding 'UTF-16LE' its byte order mark gives"},
        {"utf16_odd_byte_at_end", Form::Utf16Le, true, "", "plain",
         "part of a code unit at offset 242 is not in the encoding 'UTF-16LE' its byte order mark gives", "\n"},
        {"utf32_above_unicode", Form::Utf32Le, true, "", "A\xF4\x90\x80\x80",
         "code unit 0x00110000 at offset 280 is not in the encoding 'UTF-32LE' its byte order mark gives"},
        // UTF-32 writes a character beyond U+FFFF as itself, never as a pair.
        {"utf32_surrogates", Form::Utf32Be, false, "<?xml version=\"1.0\" encoding=\"UTF-32\"?>",
         "\xED\xA0\x80\xED\xB0\x80", "code unit 0x0000D800 at offset 428 is not in the declared encoding 'UTF-32'"},
        {"utf32_part_unit_at_end", Form::Utf32Be, true, "<?xml version=\"1.0\" encoding=\"UTF-32\"?>", "plain",
         "part of a code unit at offset 640 is not in the declared encoding 'UTF-32'", "\r\n"},
        // A declaration that does not follow XML's grammar could mean any encoding.
        {"version_misspelt", Form::Latin1, false, "<?xml version=\"1.0en\" encoding=\"ISO-8859-1\"?>", "caf\xC3\xA9",
         "the XML declaration is malformed at offset 18"},
        {"version_not_1", Form::Utf8, false, "<?xml version=\"2.0\"?>", "plain",
         "the XML declaration is malformed at offset 15"},
        {"version_without_minor", Form::Utf8, false, "<?xml version='1.'?>", "plain",
         "the XML declaration is malformed at offset 15"},
        {"version_missing", Form::Latin1, false, "<?xml encoding=\"ISO-8859-1\"?>", "caf\xC3\xA9",
         "the XML declaration is malformed at offset 6"},
        {"declaration_empty", Form::Utf8, false, "<?xml?>", "plain", "the XML declaration is malformed at offset 5"},
        {"declaration_upper_case", Form::Latin1, false, "<?XML version=\"1.0\" encoding=\"ISO-8859-1\"?>",
         "caf\xC3\xA9", "the XML declaration is malformed at offset 2"},
        {"declaration_unclosed", Form::Utf8, false, "<?xml version=\"1.0\" encoding=\"UTF-8\"", "plain",
         "the XML declaration is malformed at offset 36"},
        {"encoding_unterminated", Form::Latin1, false, "<?xml version=\"1.0\" encoding=\"ISO-8859-1?>",
         "caf\xC3\xA9", "the XML declaration is malformed at offset 40"},
        {"encoding_unquoted", Form::Latin1, false, "<?xml version=\"1.0\" encoding=latin1?>", "caf\xC3\xA9",
         "the XML declaration is malformed at offset 29"},
        {"encoding_quotes_mixed", Form::Latin1, false, "<?xml version=\"1.0\" encoding=\"latin1'?>", "caf\xC3\xA9",
         "the XML declaration is malformed at offset 36"},
        {"encoding_unspaced", Form::Latin1, false, "<?xml version=\"1.0\"encoding=\"latin1\"?>", "caf\xC3\xA9",
         "the XML declaration is malformed at offset 19"},
        {"encoding_after_standalone", Form::Latin1, false,
         "<?xml version=\"1.0\" standalone=\"yes\" encoding=\"latin1\"?>", "caf\xC3\xA9",
         "the XML declaration is malformed at offset 37"},
        {"charset_for_encoding", Form::Latin1, false, "<?xml version=\"1.0\" charset=\"latin1\"?>", "caf\xC3\xA9",
         "the XML declaration is malformed at offset 20"},
        {"standalone_neither", Form::Utf8, false, "<?xml version=\"1.0\" standalone=\"maybe\"?>", "plain",
         "the XML declaration is malformed at offset 32"},
        {"version_misspelt_in_utf16", Form::Utf16Le, true, "<?xml version=\"1.0en\" encoding=\"UTF-16\"?>", "plain",
         "the XML declaration is malformed at offset 38"},
        // An encoding's name begins with a letter.
        {"name_empty", Form::Utf8, false, "<?xml version=\"1.0\" encoding=\"\"?>", "plain",
         "the XML declaration is malformed at offset 30"},
        {"name_after_hyphen", Form::Utf8, false, "<?xml version=\"1.0\" encoding=\"-utf-8\"?>", "plain",
         "the XML declaration is malformed at offset 30"},
        {"name_after_underscore", Form::Utf8, false, "<?xml version='1.0' encoding='_utf8'?>", "plain",
         "the XML declaration is malformed at offset 30"},
        {"latin1_name_after_underscore", Form::Latin1, false, "<?xml version=\"1.0\" encoding=\"_l1\"?>",
         "caf\xC3\xA9", "the XML declaration is malformed at offset 30"},
        {"name_after_digit", Form::Utf8, false, "<?xml version=\"1.0\" encoding=\"8859-1\"?>", "plain",
         "the XML declaration is malformed at offset 30"},
        // A body read as UTF-8 is refused at its first byte that starts no character of it.
        {"utf8_stray_bytes", Form::Utf8, false, "", "h\xFF\xFE",
         "byte 0xFF at offset 69 is not in the default encoding 'UTF-8'"},
        {"utf8_declared_stray_bytes", Form::Utf8, false, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "h\xFF\xFE",
         "byte 0xFF at offset 107 is not in the declared encoding 'UTF-8'"},
        {"utf8_marked_stray_byte", Form::Utf8, true, "<?xml version=\"1.0\"?>", "h\x80",
         "byte 0x80 at offset 93 is not in the encoding 'UTF-8' its byte order mark gives"},
        {"utf8_overlong", Form::Utf8, false, "", "late in the text \xC0\x80",
         "byte 0xC0 at offset 85 is not in the default encoding 'UTF-8'"},
        {"utf8_surrogate", Form::Utf8, false, "", "\xED\xA0\x80",
         "byte 0xED at offset 68 is not in the default encoding 'UTF-8'"},
        {"utf8_above_unicode", Form::Utf8, false, "", "\xF4\x90\x80\x80",
         "byte 0xF4 at offset 68 is not in the default encoding 'UTF-8'"},
        {"utf8_cut", Form::Utf8, false, "", "\xE2\x82",
         "byte 0xE2 at offset 68 is not in the default encoding 'UTF-8'"},
        {"utf8_continuation_after_character", Form::Utf8, false, "", "\xC3\xA9\xA9",
         "byte 0xA9 at offset 70 is not in the default encoding 'UTF-8'"},
        // A declaration not at the very start names no encoding: the body is read as UTF-8.
        {"latin1_declaration_after_blank", Form::Latin1, false, " <?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>",
         "Caf\xC3\xA9 Z\xC3\xBCrich", "byte 0xE9 at offset 115 is not in the default encoding 'UTF-8'"},
        {"latin1_declaration_after_line_end", Form::Latin1, false, "\n<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>",
         "Caf\xC3\xA9", "byte 0xE9 at offset 115 is not in the default encoding 'UTF-8'"},
        {"latin1_declaration_after_comment", Form::Latin1, false,
         "<!----><?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", "Caf\xC3\xA9",
         "byte 0xE9 at offset 121 is not in the default encoding 'UTF-8'"},
        {"latin1_declaration_after_instruction", Form::Latin1, false,
         "<?pi?><?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", "Caf\xC3\xA9",
         "byte 0xE9 at offset 120 is not in the default encoding 'UTF-8'"},
        {"latin1_declaration_after_declaration", Form::Latin1, false,
         "<?xml version=\"1.0\"?><?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", "Caf\xC3\xA9",
         "byte 0xE9 at offset 135 is not in the default encoding 'UTF-8'"},
        // Its bytes as they are, after the UTF-8 byte order mark and a blank.
        {"latin1_declaration_after_mark_and_blank", Form::Utf8, true,
         " <?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", "Caf\xE9",
         "byte 0xE9 at offset 118 is not in the encoding 'UTF-8' its byte order mark gives"},
        // In ASCII text, the declaration itself is refused, wherever it stands; one in
        // another case is no declaration, and no instruction may be named so.
        {"declaration_after_blank", Form::Utf8, false, " <?xml version=\"1.0\"?>", "plain",
         "an XML declaration at offset 1 is not at the document's start"},
        {"declaration_after_comment", Form::Utf8, false, "<!----><?xml version=\"1.0\"?>", "plain",
         "an XML declaration at offset 7 is not at the document's start"},
        {"declaration_after_declaration", Form::Utf8, false, "<?xml version=\"1.0\"?>\n<?xml version=\"1.0\"?>",
         "plain", "an XML declaration at offset 22 is not at the document's start"},
        {"declaration_upper_case_late", Form::Utf8, false, "\n<?XML version=\"1.0\"?>", "plain",
         "not well-formed XML: not well-formed (invalid token) at offset 6"},
        {"declaration_after_mark_and_blank", Form::Utf8, true, " <?xml version=\"1.0\"?>", "plain",
         "an XML declaration at offset 4 is not at the document's start"},
        {"declaration_after_root", Form::Utf8, false, "<?xml version=\"1.0\"?>", "plain",
         "not well-formed XML: junk after document element at offset 141", "<?xml version=\"1.0\"?>"},
        // After the byte order mark, U+FEFF is a character before the root, in every
        // encoding, and what follows it is no declaration.
        {"second_mark_utf8", Form::Utf8, true, "\xEF\xBB\xBF<?xml version=\"1.0\"?>", "plain",
         "not well-formed XML: not well-formed (invalid token) at offset 3"},
        {"second_mark_utf16le", Form::Utf16Le, true, "\xEF\xBB\xBF", "plain",
         "not well-formed XML: not well-formed (invalid token) at offset 2"},
        {"second_mark_utf16be_latin1_declared", Form::Utf16Be, true,
         "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", "plain",
         "not well-formed XML: not well-formed (invalid token) at offset 2"},
        {"second_mark_utf32le_unknown_declared", Form::Utf32Le, true,
         "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"Xyzzy-1\"?>", "plain",
         "not well-formed XML: not well-formed (invalid token) at offset 4"},
        {"second_mark_utf32be_version_9", Form::Utf32Be, true, "\xEF\xBB\xBF<?xml version=\"9.x\"?>", "plain",
         "not well-formed XML: not well-formed (invalid token) at offset 4"},
        // Offsets are the body's, in bytes, whatever its encoding.
        {"declaration_in_utf16", Form::Utf16Le, true, "\n<?xml version=\"1.0\" encoding=\"UTF-16\"?>", "plain",
         "an XML declaration at offset 4 is not at the document's start"},
        {"declaration_in_text", Form::Utf8, false, "", "a<?xml version=\"1.0\"?>b",
         "an XML declaration at offset 69 is not at the document's start"},
        // A character reference names a character XML holds: no surrogate, nothing past U+10FFFF.
        {"reference_to_surrogate", Form::Utf8, false, "", "ab&#xD800;",
         "not well-formed XML: reference to invalid character number at offset 70"},
        {"decimal_reference_to_surrogate", Form::Utf8, false, "", "&#55296;",
         "not well-formed XML: reference to invalid character number at offset 68"},
        {"reference_past_unicode", Form::Utf8, false, "", "&#x110000;",
         "not well-formed XML: reference to invalid character number at offset 68"},
        // Past 32 bits too, where a count that wrapped round would name 'A'.
        {"reference_wrapping_to_a", Form::Utf8, false, "", "&#4294967361;",
         "not well-formed XML: reference to invalid character number at offset 68"},
        {"reference_long", Form::Utf8, false, "", "&#x00000000000000000000000000D800;",
         "not well-formed XML: reference to invalid character number at offset 68"},
        {"reference_in_latin1", Form::Latin1, false, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>",
         "&#xD800;", "not well-formed XML: reference to invalid character number at offset 111"},
        {"reference_in_utf16", Form::Utf16Be, true, "", "&#xD800;",
         "not well-formed XML: reference to invalid character number at offset 138"},
        // After characters the parser reads in another length: U+FFFD for a raw control character,
        // U+FFFE or U+FFFF; UTF-8 for a character in ISO-8859-1, UTF-16 or UTF-32.
        {"offset_after_replaced", Form::Utf8, true, "", "\xEF\xBF\xBE\xEF\xBF\xBF\x01&#xD800;",
         "not well-formed XML: reference to invalid character number at offset 78"},
        {"offset_in_latin1", Form::Latin1, false, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>",
         "\xC3\xA9\x01&#xD800;", "not well-formed XML: reference to invalid character number at offset 113"},
        {"offset_in_utf16", Form::Utf16Be, true, "", "\xF0\x9F\x98\x80\xEF\xBF\xBE\x01\xC3\xA9&#xD800;",
         "not well-formed XML: reference to invalid character number at offset 148"},
        {"offset_in_utf32", Form::Utf32Le, true, "", "\xC3\xA9\xEF\xBF\xBF\x01\xF0\x9F\x98\x80&#xD800;",
         "not well-formed XML: reference to invalid character number at offset 292"},
    };
    for (const auto& c : cases) {
        const std::string body = written_call(c.form, c.mark, c.declaration, c.text) + c.tail;
        try {
            parse_call(body);
            ADD_FAILURE() << c.name << " read";
        } catch (const MessageError& e) {
            EXPECT_EQ(e.str().substr(0, std::string_view(c.message).size()), c.message) << c.name;
        }
    }
}

}  // namespace
}  // namespace ledgra::platform::rpc
