// What the message reader refuses and what it reads: bodies as clients
// write them, beside bodies that are not well-formed XML or not XML-RPC's
// shape, and scalars that are not written as their type is.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "platform/datetime.hpp"
#include "platform/rpc/xmlrpc.hpp"

namespace ledgra::platform::rpc {
namespace {

// A body, and either the refusal's text (its start, or all of it when
// `whole`) or the call it reads as.
struct Row {
    // Row is filled by position in read, refused and refused_whole below, so the order of its
    // fields is part of how those three work. The name labels failures, and check puts it into
    // each message it prints.
    const char* name;
    // A std::string and not a C string, because some bodies hold NUL bytes. Such a body has to be
    // built with an explicit length, or the literal would end at its first NUL.
    std::string body;
    // Null means that the body has to be read; check takes its branch on this pointer alone. Any
    // non-null text means that parse_call has to throw.
    const char* refused = nullptr;
    // The default matches the method name that call_of writes, so most rows that are read need not
    // give one. A refused row does not use it.
    std::string method = "m";
    // Compared in order and by kind. A refused row leaves it empty, and check returns before it
    // would be compared.
    List params = {};
    // False compares just the first characters of the message, as many as `refused` has. That lets
    // a row give the reason and leave out the offset or the quoted text that follows it.
    bool whole = false;
};

// The text is pasted in as markup and not escaped, so a row can put any element, or something
// broken, where a param belongs. What comes before it takes 46 bytes: 12 for <methodCall>, 25 for
// <methodName>m and 13 less one letter's overlap aside, it is 12 + 12 + 1 + 13 + 8. Offsets in
// expected messages count from there.
std::string call_of(std::string_view params) {
    // The view is turned into a std::string because a literal and a string_view cannot be joined
    // with +. The copy goes by the view's length, so NUL bytes inside it are kept.
    return "<methodCall><methodName>m</methodName><params>" + std::string(params) + "</params></methodCall>";
}

// A call of one parameter whose <value> holds `inside`.
std::string value_call(std::string_view inside) { return call_of("<param><value>" + std::string(inside) + "</value></param>"); }

// The null pointer in the third place is what marks the row as one to be read. The method comes
// last, with a default, because few rows expect a name other than "m".
Row read(const char* name, std::string body, List params, std::string method = "m") {
    return Row{name, std::move(body), nullptr, std::move(method), std::move(params)};
}

// For messages compared by their start. The method, the parameters and `whole` keep their
// defaults, so `whole` stays false.
Row refused(const char* name, std::string body, const char* message) { return Row{name, std::move(body), message}; }

// For rows where the end of the message matters too: an exact offset, or the quoted data with
// nothing after it.
Row refused_whole(const char* name, std::string body, const char* message) {
    // "m" and the empty list are there just to reach `whole`, the last field. Neither is looked at
    // for a refused row.
    return Row{name, std::move(body), message, "m", {}, true};
}

// Checks one row in both directions: a body that should be refused fails when it is read, and one
// that should be read fails when it is refused. It uses non-fatal checks, so one bad row does not
// keep the rows after it from running.
void check(const Row& row) {
    // Only MessageError counts as a refusal. Any other exception leaves check and ends the whole
    // test as failed, with the remaining rows not run.
    try {
        const MethodCall call = parse_call(row.body);
        // Reaching this line means that parse_call returned, which is already wrong for a row with
        // a refusal text.
        if (row.refused) {
            ADD_FAILURE() << row.name << " read, not refused with: " << row.refused;
            // Without the return, the call would also be compared with the row's default method
            // and empty parameters, and a single mistake would give several misleading failures.
            return;
        }
        EXPECT_EQ(call.method, row.method) << row.name;
        // Both lists are wrapped in a Value so that one comparison covers the number of
        // parameters, their order and everything nested in them.
        EXPECT_EQ(Value(call.params), Value(row.params)) << row.name;
        // The kinds are compared as well, so that a row's int, boolean or double is pinned as that
        // type whatever Value's equality says across types. This reaches the parameters themselves
        // and not values inside a list or map. EXPECT_EQ above does not stop on a mismatch, so the
        // lists may differ in length here, and the smaller size keeps the index inside both.
        for (size_t i = 0; i < std::min(call.params.size(), row.params.size()); ++i)
            EXPECT_EQ(call.params[i].kind(), row.params[i].kind()) << row.name << " parameter " << i;
    } catch (const MessageError& e) {
        // Three cases: a refusal nobody expected, a message compared in full, and a message
        // compared by its start. For the last, "invalid integer value" has 21 characters, so the
        // first 21 of the message are taken and the quoted digits after them are ignored. A
        // message shorter than the expected text gives a shorter piece and fails.
        if (!row.refused)
            ADD_FAILURE() << row.name << " refused: " << e.str();
        else if (row.whole)
            EXPECT_EQ(e.str(), row.refused) << row.name;
        else
            EXPECT_EQ(e.str().substr(0, std::string_view(row.refused).size()), row.refused) << row.name;
    }
}

// The three UTF-8 bytes of U+FFFD. It is a std::string so that rows can write "a" + FFFD + "b";
// two plain literals could not be joined with +.
const std::string FFFD = "\xEF\xBF\xBD";

// Line breaks between elements are passed over, while blanks and markup-like characters inside a
// string are content. A <value> with no typed element reads as a string, which is why the rows
// with a bare 1 expect "1" and not the number. The order of name and value inside a member does
// not matter.
TEST(MessageReader, CallsAsClientsWriteThem) {
    // The fields run from year to second, and the last one is microseconds, as the rows with
    // fractions in the scalar test show. Shared by the Python and Node rows, which send the same
    // moment.
    const DateTime march5 = from_civil({2024, 3, 5, 14, 7, 9, 0});
    // Some literals are split after a hex escape, as in "a\x01" "b". An escape takes every hex
    // digit that follows, so "\x01b" would be the single character 0x1B and the row would test
    // something else. The raw_controls body passes the length 11 because its second byte is a NUL;
    // it also shows that 0x7F is kept as it is, unlike 0x01 and 0x1F.
    const Row rows[] = {
        // Python's xmlrpc.client: a line break after most tags.
        read("python",
             "<?xml version='1.0'?>\n<methodCall>\n<methodName>m</methodName>\n<params>\n<param>\n"
             "<value><int>1</int></value>\n</param>\n<param>\n<value><string>a</string></value>\n</param>\n"
             "<param>\n<value><struct>\n<member>\n<name>k</name>\n<value><array><data>\n"
             "<value><boolean>1</boolean></value>\n<value><nil/></value><value><double>1.5</double></value>\n"
             "</data></array></value>\n</member>\n</struct></value>\n</param>\n<param>\n<value><base64>\n"
             "aGVsbG8=\n</base64></value>\n</param>\n<param>\n"
             "<value><dateTime.iso8601>20240305T14:07:09</dateTime.iso8601></value>\n</param>\n</params>\n"
             "</methodCall>\n",
             {1, "a", Map{{"k", List{true, Value(), 1.5}}}, Binary{"hello"}, march5}),
        // Python sends a control character as it is; it is read as U+FFFD.
        read("python_control_character",
             "<?xml version='1.0'?>\n<methodCall>\n<methodName>m</methodName>\n<params>\n<param>\n"
             "<value><string>a\x01" "b</string></value>\n</param>\n</params>\n</methodCall>\n",
             {"a" + FFFD + "b"}),
        // And U+FFFE and U+FFFF, which XML cannot hold either.
        read("python_noncharacters",
             "<?xml version='1.0'?>\n<methodCall>\n<methodName>m\xEF\xBF\xBF</methodName>\n<params>\n<param>\n"
             "<value><string>a\xEF\xBF\xBE" "b\xEF\xBF\xBF</string></value>\n</param>\n</params>\n</methodCall>\n",
             {"a" + FFFD + "b" + FFFD}, "m" + FFFD),
        // Ruby's xmlrpc.
        read("ruby",
             "<?xml version=\"1.0\" ?><methodCall><methodName>m</methodName><params><param><value><i4>1</i4>"
             "</value></param><param><value><nil/></value></param><param><value><struct><member><name>k</name>"
             "<value><string>v</string></value></member></struct></value></param></params></methodCall>\n",
             {1, Value(), Map{{"k", "v"}}}),
        // Node's xmlrpc package: strings in CDATA sections, base64, dates.
        read("node",
             "<?xml version=\"1.0\"?><methodCall><methodName>m</methodName><params><param><value><string>"
             "<![CDATA[a <b> & c]]></string></value></param><param><value><base64>aGVsbG8=</base64></value></param>"
             "<param><value><dateTime.iso8601>20240305T14:07:09</dateTime.iso8601></value></param>"
             "<param><value><array><data><value><i4>2</i4></value></data></array></value></param></params>"
             "</methodCall>",
             {"a <b> & c", Binary{"hello"}, march5, List{2}}),
        read("attributes_ignored", "<methodCall a='1'><methodName x=\"y\">m</methodName></methodCall>", {}),
        read("comments_and_instructions_around",
             "<?xml version=\"1.0\"?><!-- c --><?pi x?>\n<methodCall><methodName>m</methodName></methodCall>\n"
             "<!-- after --><?pi?>\n",
             {}),
        // The characters "<!DOCTYPE" inside a text, a comment or an instruction are only characters.
        read("doctype_text_in_cdata", value_call("<string><![CDATA[<!DOCTYPE html><p>hi</p>]]></string>"),
             {"<!DOCTYPE html><p>hi</p>"}),
        read("doctype_text_in_comment", value_call("<!-- <!DOCTYPE x> -->a"), {"a"}),
        read("doctype_text_in_instruction", value_call("<?pi <!DOCTYPE x>?>a"), {"a"}),
        read("doctype_text_escaped", value_call("&lt;!DOCTYPE x>"), {"<!DOCTYPE x>"}),
        // Raw control characters, a NUL among them, are read as U+FFFD; tab, line feed and carriage return stay.
        read("raw_controls", value_call(std::string("a\0b\x01" "c\x1F" "d\x7F" "e\tf", 11)),
             {"a" + FFFD + "b" + FFFD + "c" + FFFD + "d\x7F" "e\tf"}),
        read("raw_control_in_a_name",
             "<methodCall><methodName>m</methodName><params><param><value><struct><member><name>k\x02</name>"
             "<value>1</value></member></struct></value></param></params></methodCall>",
             {Map{{"k" + FFFD, "1"}}}),
        read("a_member_value_first",
             value_call("<struct><member><value><int>1</int></value><name>v</name></member></struct>"),
             {Map{{"v", 1}}}),
    };
    for (const Row& row : rows) check(row);
}

// A raw control character and a reference to one are treated differently: the byte 0x01 is read as
// U+FFFD in the test above, but &#1; is refused here. The same holds for U+FFFE and U+FFFF. A
// change that handles both in one place would break one of the two tests.
TEST(MessageReader, RefusesWhatIsNotWellFormedXml) {
    // Many rows stop at "not well-formed XML: ", which pins the kind of refusal and leaves the
    // detail open. Where an offset is given it counts bytes from zero: in attribute_twice the
    // second a is byte 18, after <methodCall (0 to 10), a blank, a='1' (12 to 16) and another
    // blank. In value_call the inner text starts at byte 60, 46 from call_of and 14 for
    // <param><value>. So &nbsp; after one control byte is at 61, and after two noncharacters of
    // three bytes each at 66. Counting the three-byte replacement of the control would give 63.
    const Row rows[] = {
        refused("undeclared_entity", value_call("&nbsp;x"), "not well-formed XML: undefined entity at offset "),
        refused("bare_ampersand", value_call("a & b"), "not well-formed XML: "),
        refused("upper_case_hex_reference", value_call("&#X41;"), "not well-formed XML: "),
        refused("empty_reference", value_call("&#;"), "not well-formed XML: "),
        refused("reference_without_semicolon", value_call("&amp x"), "not well-formed XML: "),
        refused("cdata_end_in_text", value_call("a]]>b"), "not well-formed XML: "),
        refused("double_hyphen_in_comment", value_call("<!-- a -- b -->"), "not well-formed XML: "),
        refused("less_than_in_attribute", "<methodCall a='<'><methodName>m</methodName></methodCall>",
                "not well-formed XML: "),
        refused("attribute_twice", "<methodCall a='1' a='2'><methodName>m</methodName></methodCall>",
                "not well-formed XML: duplicate attribute at offset 18"),
        refused("element_after_root", call_of("") + "<junk/>", "not well-formed XML: junk after document element"),
        refused("text_after_root", call_of("") + "x", "not well-formed XML: junk after document element"),
        refused("second_call", call_of("") + call_of(""), "not well-formed XML: junk after document element"),
        refused("unclosed", "<methodCall><methodName>m</methodName>", "not well-formed XML: "),
        // A body with no element: the offset is its end.
        refused_whole("empty", "", "not well-formed XML: no element found at offset 0"),
        refused_whole("utf16le_mark_alone", "\xFF\xFE", "not well-formed XML: no element found at offset 2"),
        refused_whole("utf16be_mark_alone", "\xFE\xFF", "not well-formed XML: no element found at offset 2"),
        refused_whole("utf32le_mark_alone", std::string("\xFF\xFE\0\0", 4),
                      "not well-formed XML: no element found at offset 4"),
        refused_whole("utf32be_mark_alone", std::string("\0\0\xFE\xFF", 4),
                      "not well-formed XML: no element found at offset 4"),
        // References to what XML 1.0 excludes, and to no character.
        refused("reference_to_nul", value_call("n&#0;abc"), "not well-formed XML: reference to invalid character"),
        refused("reference_to_control", value_call("&#1;"), "not well-formed XML: reference to invalid character"),
        refused("reference_to_fffe", value_call("&#xFFFE;"), "not well-formed XML: reference to invalid character"),
        refused("reference_to_ffff", value_call("&#xFFFF;"), "not well-formed XML: reference to invalid character"),
        refused("reference_to_surrogate", value_call("&#xD800;"), "not well-formed XML: reference to invalid character"),
        refused("reference_past_unicode", value_call("&#x110000;"),
                "not well-formed XML: reference to invalid character"),
        refused("reference_to_nul_in_a_name",
                "<methodCall><methodName>m</methodName><params><param><value><struct><member><name>k&#0;</name>"
                "<value>1</value></member></struct></value></param></params></methodCall>",
                "not well-formed XML: reference to invalid character"),
        // A document type declaration, where it is markup.
        refused("doctype", "<!DOCTYPE methodCall SYSTEM \"file:///etc/passwd\">" + call_of(""),
                "a document type declaration is not allowed"),
        refused("doctype_with_entities",
                "<?xml version=\"1.0\"?><!DOCTYPE lol [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>"
                "<methodCall><methodName>&b;</methodName></methodCall>",
                "a document type declaration is not allowed"),
        // The offset is the body's, a raw control character before it counted as one byte.
        refused_whole("offset_after_a_control", value_call("\x01&nbsp;"),
                      "not well-formed XML: undefined entity at offset 61"),
        refused_whole("offset_after_noncharacters", value_call("\xEF\xBF\xBE\xEF\xBF\xBF&nbsp;"),
                      "not well-formed XML: undefined entity at offset 66"),
    };
    // The byte order mark rows expect the mark's own length as the offset, 2 or 4. The UTF-32
    // marks are built with an explicit length of 4, since "\0\0\xFE\xFF" taken as a C string would
    // be empty and would end at offset 0. In doctype_with_entities the expected text is about the
    // declaration, so the refusal has to come there and not at &b;, which is used later.
    for (const Row& row : rows) check(row);
}

// These bodies are well-formed XML, so the refusal has to come from the rules about which element
// may stand where. The messages quote the element's name as it was sent: text inside <i4> is
// reported against i4 and not int.
TEST(MessageReader, RefusesWhatIsNotXmlRpcsShape) {
    // The first thing out of place decides the message. With two names in a member, the second
    // name is refused even though a value follows; with params before methodName, it is params. A
    // missing part is reported when nothing out of place was met, as for <methodCall/>, <param/>
    // and <array/>. A raw control character between elements counts as text, since U+FFFD is not a
    // blank, while the line breaks in the Python row are accepted.
    const Row rows[] = {
        refused("wrong_root", "<methodResponse/>", "expected a methodCall element, got 'methodResponse'"),
        refused("no_method_name", "<methodCall><params/></methodCall>", "unexpected element 'params' in methodCall"),
        refused("no_method_name_at_all", "<methodCall/>", "methodCall without methodName"),
        // params opens only after a methodName: params, coming first, is what is refused.
        refused_whole("method_name_after_params", "<methodCall><params/><methodName>m</methodName></methodCall>",
                      "unexpected element 'params' in methodCall"),
        refused("two_method_names", "<methodCall><methodName>a</methodName><methodName>b</methodName></methodCall>",
                "unexpected element 'methodName' in methodCall"),
        refused("second_params",
                "<methodCall><methodName>m</methodName><params/><params/></methodCall>",
                "unexpected element 'params' in methodCall"),
        refused("other_element_in_call", "<methodCall><methodName>m</methodName><x/></methodCall>",
                "unexpected element 'x' in methodCall"),
        refused("text_in_call", "<methodCall>t<methodName>m</methodName></methodCall>",
                "unexpected text in methodCall"),
        refused("raw_control_between_elements", "<methodCall>\x01<methodName>m</methodName></methodCall>",
                "unexpected text in methodCall"),
        refused("element_in_method_name", "<methodCall><methodName>m<b/></methodName></methodCall>",
                "unexpected element 'b' in methodName"),
        refused("other_element_in_params", call_of("<value>1</value>"), "params holds something other than a param"),
        refused("param_without_value", call_of("<param/>"), "param without value"),
        refused("second_value_in_param", call_of("<param><value>1</value><value>2</value></param>"),
                "unexpected element 'value' in param"),
        refused("two_typed_elements", value_call("<int>1</int><int>2</int>"),
                "a value holds a second typed element 'int'"),
        refused("text_before_typed", value_call("x<int>1</int>"), "a value holds text beside its typed element"),
        refused("text_after_typed", value_call("<int>1</int>x"), "a value holds text beside its typed element"),
        refused("unknown_type", value_call("<bogus>1</bogus>"), "unknown value type 'bogus'"),
        refused("element_in_string", value_call("<string>a<b>c</b>d</string>"), "unexpected element 'b' in string"),
        refused("element_in_int", value_call("<i4>1<x/></i4>"), "unexpected element 'x' in i4"),
        refused("element_in_nil", value_call("<nil><x/></nil>"), "unexpected element 'x' in nil"),
        refused("two_data", value_call("<array><data><value>1</value></data><data><value>2</value></data></array>"),
                "unexpected element 'data' in array"),
        refused("array_without_data", value_call("<array/>"), "array without data"),
        refused("text_in_array", value_call("<array>x<data/></array>"), "unexpected text in array"),
        refused("other_element_in_data", value_call("<array><data><int>1</int></data></array>"),
                "array data holds something other than a value"),
        refused("text_in_data", value_call("<array><data>x</data></array>"), "unexpected text in data"),
        refused("other_element_in_struct", value_call("<struct><value>1</value></struct>"),
                "struct holds something other than a member"),
        refused("text_in_struct", value_call("<struct>x</struct>"), "unexpected text in struct"),
        refused("member_of_two_pairs",
                value_call("<struct><member><name>a</name><value>1</value><name>b</name><value>2</value></member>"
                           "</struct>"),
                "unexpected element 'name' in member"),
        refused_whole("member_of_two_names",
                      value_call("<struct><member><name>a</name><name>b</name><value>1</value></member></struct>"),
                      "unexpected element 'name' in member"),
        refused("member_with_other_element",
                value_call("<struct><member><extra/><name>x</name><value>2</value></member></struct>"),
                "unexpected element 'extra' in member"),
        refused("member_without_value", value_call("<struct><member><name>a</name></member></struct>"),
                "struct member without name or value"),
        refused("text_in_member", value_call("<struct><member>x<name>a</name><value/></member></struct>"),
                "unexpected text in member"),
    };
    for (const Row& row : rows) check(row);
}

// Each type accepts a narrow written form. Blanks around a number, boolean or date are dropped,
// but a blank inside an integer is refused. Base64 ignores blanks anywhere, yet its refusal quotes
// them, so the text for the message has to be kept as it came.
TEST(MessageReader, ReadsScalarsOnlyAsTheirTypeWritesThem) {
    // Infinity equals itself, so it can be an expected value in a row. Not a number cannot, and is
    // checked after the loop.
    const double inf = std::numeric_limits<double>::infinity();
    // Integers and doubles differ at their limits: 9223372036854775808, one past INT64_MAX, is
    // refused, while 1e999 reads as infinity and 1e-999 as zero. Hex forms and nan(123) are
    // refused although C's strtod accepts them, so a double's text has to be checked before such a
    // function sees it. Base64 needs full groups of four: QUJD is "ABC", and QUJDR leaves one
    // letter over. A date's fraction has one to six digits and is padded on the right, so .5 is
    // 500000 microseconds and .000001 is 1. Dates are all dashed or all undashed, with no zone.
    const Row rows[] = {
        read("int_signed", value_call("<int>+7</int>"), {7}),
        read("int_blanks", value_call("<i4>\n -7 \t</i4>"), {-7}),
        read("i8_max", value_call("<i8>9223372036854775807</i8>"), {INT64_MAX}),
        read("i8_min", value_call("<i8>-9223372036854775808</i8>"), {INT64_MIN}),
        refused("int_two_signs", value_call("<int>+-1</int>"), "invalid integer value '+-1'"),
        refused("int_plus_plus", value_call("<int>++1</int>"), "invalid integer value '++1'"),
        refused("int_sign_alone", value_call("<int>-</int>"), "invalid integer value '-'"),
        refused("int_past_64_bits", value_call("<i8>9223372036854775808</i8>"), "invalid integer value"),
        refused("int_inner_blank", value_call("<int>1 2</int>"), "invalid integer value '1 2'"),
        read("double_plain", value_call("<double>-2.5E3</double>"), {-2500.0}),
        read("double_no_integer_part", value_call("<double>.5</double>"), {0.5}),
        read("double_no_fraction_digits", value_call("<double>+5.</double>"), {5.0}),
        read("double_infinity", value_call("<double> -Infinity </double>"), {-inf}),
        read("double_inf", value_call("<double>INF</double>"), {inf}),
        read("double_overflow", value_call("<double>1e999</double>"), {inf}),
        read("double_underflow", value_call("<double>1e-999</double>"), {0.0}),
        refused("double_hex", value_call("<double>0x10</double>"), "invalid double value '0x10'"),
        refused("double_hex_exponent", value_call("<double>0x1p3</double>"), "invalid double value"),
        refused("double_nan_payload", value_call("<double>nan(123)</double>"), "invalid double value"),
        refused("double_point_alone", value_call("<double>.</double>"), "invalid double value"),
        refused("double_exponent_alone", value_call("<double>1e</double>"), "invalid double value"),
        refused("double_two_signs", value_call("<double>--1</double>"), "invalid double value"),
        read("boolean", value_call("<boolean> 1 </boolean>"), {true}),
        refused("boolean_word", value_call("<boolean>true</boolean>"), "invalid boolean value 'true'"),
        read("base64_one_byte", value_call("<base64>QQ==</base64>"), {Binary{"A"}}),
        read("base64_two_bytes", value_call("<base64>QUI=</base64>"), {Binary{"AB"}}),
        read("base64_blanks_anywhere", value_call("<base64> Q U\nJ\tD </base64>"), {Binary{"ABC"}}),
        read("base64_empty", value_call("<base64></base64>"), {Binary{}}),
        refused_whole("base64_short", value_call("<base64>QQ</base64>"), "invalid base64 data 'QQ'"),
        refused_whole("base64_three", value_call("<base64>QUJ</base64>"), "invalid base64 data 'QUJ'"),
        refused_whole("base64_lone_last", value_call("<base64>QUJDR</base64>"), "invalid base64 data 'QUJDR'"),
        refused_whole("base64_padding_inside", value_call("<base64>QQ=A</base64>"), "invalid base64 data 'QQ=A'"),
        refused_whole("base64_three_pads", value_call("<base64>Q===</base64>"), "invalid base64 data 'Q==='"),
        refused_whole("base64_outside_alphabet", value_call("<base64>QQ-_</base64>"), "invalid base64 data 'QQ-_'"),
        // Quoted as sent, blanks and all.
        refused_whole("base64_quoted_as_sent", value_call("<base64> QUJDR\n</base64>"),
                      "invalid base64 data ' QUJDR\n'"),
        read("date_leap_day", value_call("<dateTime.iso8601>20240229T23:59:59</dateTime.iso8601>"),
             {from_civil({2024, 2, 29, 23, 59, 59, 0})}),
        read("date_dashed_fraction", value_call("<dateTime.iso8601> 2024-03-05T14:07:09.5 </dateTime.iso8601>"),
             {from_civil({2024, 3, 5, 14, 7, 9, 500000})}),
        read("date_micro", value_call("<dateTime.iso8601>00010101T00:00:00.000001</dateTime.iso8601>"),
             {from_civil({1, 1, 1, 0, 0, 0, 1})}),
        refused("date_30_february", value_call("<dateTime.iso8601>20240230T00:00:00</dateTime.iso8601>"),
                "invalid dateTime.iso8601 value '20240230T00:00:00'"),
        refused("date_29_february_2023", value_call("<dateTime.iso8601>20230229T12:00:00</dateTime.iso8601>"),
                "invalid dateTime.iso8601 value"),
        refused("date_31_april", value_call("<dateTime.iso8601>2024-04-31T00:00:00</dateTime.iso8601>"),
                "invalid dateTime.iso8601 value"),
        refused("date_year_0000", value_call("<dateTime.iso8601>00000305T14:07:09</dateTime.iso8601>"),
                "invalid dateTime.iso8601 value"),
        refused("date_hour_24", value_call("<dateTime.iso8601>20240305T24:00:00</dateTime.iso8601>"),
                "invalid dateTime.iso8601 value"),
        refused("date_minute_60", value_call("<dateTime.iso8601>20240305T14:60:00</dateTime.iso8601>"),
                "invalid dateTime.iso8601 value"),
        refused("date_second_60", value_call("<dateTime.iso8601>20240305T14:07:60</dateTime.iso8601>"),
                "invalid dateTime.iso8601 value"),
        refused("date_signed", value_call("<dateTime.iso8601>-20240305T14:07:09</dateTime.iso8601>"),
                "invalid dateTime.iso8601 value"),
        refused("date_colons_everywhere", value_call("<dateTime.iso8601>::2024::03::05T14::07::09::</dateTime.iso8601>"),
                "invalid dateTime.iso8601 value"),
        refused("date_without_colons", value_call("<dateTime.iso8601>20240305T140709</dateTime.iso8601>"),
                "invalid dateTime.iso8601 value"),
        refused("date_mixed_forms", value_call("<dateTime.iso8601>2024-0305T14:07:09</dateTime.iso8601>"),
                "invalid dateTime.iso8601 value"),
        refused("date_fraction_of_seven", value_call("<dateTime.iso8601>20240305T14:07:09.1234567</dateTime.iso8601>"),
                "invalid dateTime.iso8601 value"),
        refused("date_empty_fraction", value_call("<dateTime.iso8601>20240305T14:07:09.</dateTime.iso8601>"),
                "invalid dateTime.iso8601 value"),
        refused("date_zone", value_call("<dateTime.iso8601>20240305T14:07:09Z</dateTime.iso8601>"),
                "invalid dateTime.iso8601 value"),
    };
    for (const Row& row : rows) check(row);
    // Not a number is not equal to itself: compared by kind and sign.
    const Value nan = parse_call(value_call("<double>-NaN</double>")).params.at(0);
    // Fatal, unlike the checks in check: the two lines below ask for the double, which has no
    // meaning if the value is of another kind.
    ASSERT_TRUE(nan.is_double());
    EXPECT_TRUE(std::isnan(nan.as_double()));
    // signbit is needed because every ordering comparison with not a number is false, so nan < 0
    // could not show the minus sign.
    EXPECT_TRUE(std::signbit(nan.as_double()));
}

// An answer is read by the same reader, in the shape an answer has.
TEST(MessageReader, AnswersHaveTheirOwnShape) {
    // 4294967296 is 2 to the 32nd, the first value that needs more than 32 bits unsigned. Cut to
    // 32 bits it would come out as 0, so this fails if the i8 is narrowed on the way.
    EXPECT_EQ(parse_response("<methodResponse><params><param><value><i8>4294967296</i8></value></param></params>"
                             "</methodResponse>")
                  .value,
              Value(int64_t{4294967296}));
    // The line breaks between the elements are part of the case: blanks around fault, struct and
    // member must not count as text.
    const Response fault = parse_response(
        "<methodResponse>\n<fault>\n<value><struct>\n<member><name>faultCode</name><value><int>1</int></value>"
        "</member>\n<member><name>faultString</name><value><string>no</string></value></member>\n</struct>"
        "</value>\n</fault>\n</methodResponse>");
    // A fault is returned as a Response and not thrown as a MessageError; the exception is kept
    // for answers that cannot be read. A caller has to look at is_fault.
    EXPECT_TRUE(fault.is_fault);
    EXPECT_EQ(fault.fault_code, 1);
    EXPECT_EQ(fault.fault_string, Value("no"));
    // An answer holds either one value or one fault. Zero and two parameters get the same message.
    // When params and fault both appear, whichever comes second is refused, in either order, even
    // though each is complete on its own. An empty struct as the fault's value is malformed, since
    // it has neither faultCode nor faultString.
    const std::pair<const char*, const char*> refusals[] = {
        {"<methodResponse><params/></methodResponse>", "a response holds exactly one value"},
        {"<methodResponse/>", "a response holds exactly one value"},
        {"<methodResponse><params><param><value>1</value></param><param><value>2</value></param></params>"
         "</methodResponse>",
         "a response holds exactly one value"},
        {"<methodResponse><params><param><value>1</value></param></params><params/></methodResponse>",
         "unexpected element 'params' in methodResponse"},
        {"<methodResponse><params><param><value>1</value></param></params><fault><value><struct><member>"
         "<name>faultCode</name><value><int>1</int></value></member><member><name>faultString</name>"
         "<value>no</value></member></struct></value></fault></methodResponse>",
         "unexpected element 'fault' in methodResponse"},
        {"<methodResponse><fault><value><struct><member><name>faultCode</name><value><int>1</int></value></member>"
         "<member><name>faultString</name><value>no</value></member></struct></value></fault><params><param>"
         "<value>1</value></param></params></methodResponse>",
         "unexpected element 'params' in methodResponse"},
        {"<methodResponse><fault><value><struct/></value></fault></methodResponse>", "malformed fault struct"},
        {"<methodResponse><fault/></methodResponse>", "fault without value"},
        {"<methodCall><methodName>m</methodName></methodCall>", "expected a methodResponse element, got 'methodCall'"},
    };
    for (const auto& [body, message] : refusals) {
        // The try is inside the loop, so a refusal ends just its own case and the next body is
        // still parsed.
        try {
            // The result is dropped, because returning at all is the failure here; the next line
            // is reached just when nothing was thrown.
            parse_response(body);
            ADD_FAILURE() << body << " read";
        } catch (const MessageError& e) {
            // The whole message is compared here, with no shortening as in check, so these texts
            // must be complete.
            EXPECT_EQ(e.str(), message) << body;
        }
    }
}

}  // namespace
}  // namespace ledgra::platform::rpc
