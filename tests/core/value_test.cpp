#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <thread>

#include "platform/datetime.hpp"
#include "platform/errors.hpp"
#include "platform/value.hpp"

using namespace ledgra::platform;
using ledgra::Value;
using namespace std::chrono_literals;

struct TextCase {
    Value value;
    std::string text;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.text; }

class TextFormTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextFormTest, WritesTheTextForm) { EXPECT_EQ(text_form(GetParam().value), GetParam().text); }

static DateTime at(int y, int mo, int d, int h, int mi, int s, int us = 0) {
    return from_civil(CivilTime{y, mo, d, h, mi, s, us});
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, TextFormTest,
    ::testing::Values(TextCase{Value("x y"), "x y"}, TextCase{Value(-42), "-42"}, TextCase{Value(true), "True"},
                      TextCase{Value(false), "False"}, TextCase{Value(), "None"}, TextCase{Value(0.1), "0.1"},
                      TextCase{Value(1e16), "1e+16"}, TextCase{Value(100.0), "100.0"},
                      TextCase{Value(1e-5), "1e-05"}, TextCase{Value(0.0001), "0.0001"},
                      TextCase{Value(123456789012345.6), "123456789012345.6"}, TextCase{Value(-2.5), "-2.5"},
                      TextCase{Value(1.0 / 0.0), "inf"}, TextCase{Value(-1.0 / 0.0), "-inf"},
                      TextCase{Value(at(2024, 3, 5, 14, 7, 9)), "2024-03-05 14:07:09"},
                      TextCase{Value(at(2024, 3, 5, 14, 7, 9, 500000)), "2024-03-05 14:07:09.500000"},
                      TextCase{Value(Map{{"a", 1}}), "{'a': 1}"}, TextCase{Value(Map{}), "{}"},
                      TextCase{Value(List{Value("a"), Value(1), Value()}), "['a', 1, None]"},
                      TextCase{Value(Tuple{{Value("a"), Value(1)}}), "('a', 1)"},
                      TextCase{Value(Tuple{{Value("a")}}), "('a',)"},
                      TextCase{Value(Map{{"k", List{Value("it's")}}}), "{'k': [\"it's\"]}"}));

TEST(QuotedForm, EscapesAndChoosesQuotes) {
    EXPECT_EQ(quote_text("abc"), "'abc'");
    EXPECT_EQ(quote_text("it's"), "\"it's\"");
    EXPECT_EQ(quote_text("it's \"x\""), "'it\\'s \"x\"'");
    EXPECT_EQ(quote_text("a\\b\nc\td\re\x01"), "'a\\\\b\\nc\\td\\re\\x01'");
    EXPECT_EQ(quote_text("\xc2\x9f\xc2"), "'\\x9f\xc2'") << "a first byte with nothing after it stays";
}

// A binary value is written as Python writes bytes: every byte outside
// printable ASCII as \xNN, so its form is ASCII (and valid UTF-8) in every
// output, and bytes that differ never read alike.
TEST(QuotedForm, WritesBinaryValuesInAscii) {
    const std::pair<std::string, std::string> forms[] = {
        {"", "b''"},
        {"\xff", "b'\\xff'"},
        {"\xfe", "b'\\xfe'"},
        {"h\xc3\xa9", "b'h\\xc3\\xa9'"},
        {"\xc2\x85\xc2\xa0", "b'\\xc2\\x85\\xc2\\xa0'"},
        {std::string("\0\x01\x1f\x7f\x80", 5), "b'\\x00\\x01\\x1f\\x7f\\x80'"},
        {"a\\b\nc\td\re ~", "b'a\\\\b\\nc\\td\\re ~'"},
        {"it's", "b\"it's\""},
        {"it's \"x\"", "b'it\\'s \"x\"'"},
    };
    for (const auto& [bytes, form] : forms) {
        EXPECT_EQ(text_form(Value(Binary{bytes})), form);
        EXPECT_EQ(quoted_form(Value(Binary{bytes})), form);
    }
    EXPECT_EQ(text_form(Value(List{Value(Binary{"\xff"}), Value("\xc3\xa9")})), "[b'\\xff', '\xc3\xa9']");
    std::string every_byte;
    for (int c = 0; c < 256; ++c) every_byte += static_cast<char>(c);
    for (char c : text_form(Value(Binary{every_byte})))
        EXPECT_TRUE(c >= 0x20 && c < 0x7f) << static_cast<int>(static_cast<unsigned char>(c));
}

// Long texts are searched several bytes at a time: a character to escape is
// found at any place among plain ones (UTF-8 bytes included). The C1
// controls U+0080 to U+009F are escaped like the ASCII ones; U+00A0, which
// shares their first UTF-8 byte, is not.
TEST(QuotedForm, FindsEachEscapeAnywhereInALongText) {
    const std::pair<std::string, std::string> escapes[] = {
        {"\\", "\\\\"},     {"\n", "\\n"},         {"\x01", "\\x01"},     {"\x1f", "\\x1f"},
        {"\x7f", "\\x7f"},     {"\"'", "\"\\'"},      {"\xc2\x80", "\\x80"}, {"\xc2\x85", "\\x85"},
        {"\xc2\x9b", "\\x9b"}, {"\xc2\x9f", "\\x9f"}, {"\xc2\xa0", "\xc2\xa0"}};
    const std::string plain = "\xc3\xa9 plain\xc2\xa0text ~ \xe2\x82\xac";  // 20 bytes, none escaped
    for (const auto& [raw, escaped] : escapes)
        for (size_t at = 0; at <= plain.size(); ++at) {
            std::string text = plain.substr(0, at) + raw + plain.substr(at);
            EXPECT_EQ(quote_text(text), "'" + plain.substr(0, at) + escaped + plain.substr(at) + "'") << at;
        }
}

TEST(MapTest, KeepsInsertionOrderAndReplacesInPlace) {
    Map m;
    m.set("b", 1);
    m.set("a", 2);
    m.set("b", 3);
    EXPECT_EQ(m.keys(), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(m.at("b").as_int(), 3);
    EXPECT_THROW(m.at("zz"), KeyError);
}

// A map past the size where look-ups go through its index keeps the rules
// of a small one: order of first setting, a repeated key replaced in place,
// positions right after an erase, copies independent of each other.
TEST(MapTest, LargeMapsKeepTheRulesOfSmallOnes) {
    const int n = 1000;
    auto key = [](int i) { return "k" + std::to_string(i); };
    Map m;
    for (int i = n - 1; i >= 0; --i) m.set(key(i), i);
    m.set(key(500), -1);
    m.append_new("last", 0);
    ASSERT_EQ(m.size(), size_t{n + 1});
    EXPECT_EQ(m.keys().front(), key(n - 1));
    EXPECT_EQ(m.keys()[n - 1 - 500], key(500));
    EXPECT_EQ(m.at(key(500)), Value(-1));
    EXPECT_EQ(m.at("last"), Value(0));
    EXPECT_FALSE(m.contains("k1000"));

    Map copy = m;
    copy["added"] = 5;
    EXPECT_FALSE(m.contains("added"));
    EXPECT_EQ(copy.keys().back(), "added");

    // Erasing from the front moves every other entry; erasing down to a
    // few entries leaves a scanned map.
    for (int i = n - 1; i >= 10; --i) {
        ASSERT_TRUE(m.erase(key(i)));
        if (i % 97 == 0 || i < 40)
            for (int j = 0; j < i; j += 7) ASSERT_EQ(m.at(key(j)), Value(j == 500 ? -1 : j)) << i << " " << j;
    }
    EXPECT_FALSE(m.erase(key(n - 1)));
    EXPECT_EQ(m.keys(), (std::vector<std::string>{"k9", "k8", "k7", "k6", "k5", "k4", "k3", "k2", "k1", "k0", "last"}));
    for (int i = 0; i < 10; ++i) EXPECT_EQ(copy.at(key(i)), Value(i));
    EXPECT_EQ(copy.size(), size_t{n + 2});
}

TEST(ValueTest, StaysSmall) { EXPECT_LE(sizeof(Value), 40u); }

TEST(ValueTest, WrongKindAccessThrowsTypeError) {
    EXPECT_THROW(Value("x").as_int(), TypeError);
    EXPECT_EQ(Value(true).as_int(), 1);
    EXPECT_TRUE(Value(1) == Value(1.0));
    EXPECT_FALSE(Value(Map{}) == Value(List{}));
}

// The clock gives local time, and a change of time zone (or of daylight
// saving) shows in it from the next second on, also on a thread that has
// read the clock before: a server is not restarted for it.
TEST(ClockTest, FollowsAChangeOfTimeZone) {
    using namespace std::chrono;
    const char* given = std::getenv("TZ");
    const std::optional<std::string> saved = given ? std::optional<std::string>(given) : std::nullopt;
    auto second = [] { return duration_cast<seconds>(system_clock::now().time_since_epoch()).count(); };
    const std::pair<const char*, int> zones[] = {{"UTC0", 0}, {"<+05>-5", 5}, {"<-03>3", -3}};
    for (const auto& [zone, hours] : zones) {
        setenv("TZ", zone, 1);
        tzset();
        for (const auto changed_in = second(); second() == changed_in;) std::this_thread::sleep_for(10ms);
        const int64_t utc = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
        EXPECT_NEAR(static_cast<double>(get_time().micros - utc) / 3600e6, hours, 0.01) << zone;
    }
    if (saved)
        setenv("TZ", saved->c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(DateTimeTest, CutsTheFractionAndFormats) {
    DateTime t = at(2024, 3, 5, 14, 7, 9, 990000);
    EXPECT_EQ(t.whole_seconds(), at(2024, 3, 5, 14, 7, 9));
    EXPECT_EQ(format_datetime(t, "%Y-%m-%dT%H:%M:%S"), "2024-03-05T14:07:09");
    EXPECT_EQ(format_datetime(t, "%b-%d-%y %H:%M:%S"), "Mar-05-24 14:07:09");
    EXPECT_EQ(format_duration_text(Duration{5'000'000}), "0:00:05");
}

// Values that compare equal are found as one in a hashed index (the client
// registry's), so they must hash alike, whatever kind each came as.
TEST(KeyedHash, EqualValuesHashAlike) {
    const std::pair<Value, Value> equal[] = {
        {Value(42), Value(42.0)},
        {Value(1), Value(true)},
        {Value(0), Value(-0.0)},
        {Value(false), Value(0.0)},
        {Value("4242"), Value(std::string("4242"))},
        {Value(List{1, "a"}), Value(List{1.0, "a"})},
        {Value(Tuple{{Value(2), Value("b")}}), Value(Tuple{{Value(true + 1), Value("b")}})},
        {Value(Map{{"a", 1}, {"b", 2}}), Value(Map{{"b", 2.0}, {"a", 1}})},
        {Value(Binary{"\x01\x02"}), Value(Binary{"\x01\x02"})},
        {Value(), Value(nullptr)},
    };
    for (const auto& [a, b] : equal) {
        ASSERT_EQ(a, b) << quoted_form(a);
        EXPECT_EQ(keyed_hash(a), keyed_hash(b)) << quoted_form(a) << " / " << quoted_form(b);
    }
    // Unequal values part (by a 64-bit hash, a collision here is no chance).
    const std::pair<Value, Value> unequal[] = {
        {Value(42), Value("42")}, {Value("ab"), Value("ba")}, {Value(List{1}), Value(Tuple{{Value(1)}})},
        {Value(1), Value(2)},     {Value(""), Value()},
    };
    for (const auto& [a, b] : unequal) {
        ASSERT_FALSE(a == b) << quoted_form(a);
        EXPECT_NE(keyed_hash(a), keyed_hash(b)) << quoted_form(a) << " / " << quoted_form(b);
    }
}
