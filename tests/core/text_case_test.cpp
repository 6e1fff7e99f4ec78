// Case changes of client text: Unicode's full default conversion, for
// letters beyond ASCII too, and the byte loop for ASCII text.
#include <gtest/gtest.h>

#include <string>

#include "platform/errors.hpp"
#include "platform/text_case.hpp"

namespace ledgra::platform {
namespace {

using namespace std::string_literals;

struct CaseRow {
    std::string text;
    std::string lower;
    std::string upper;
};

TEST(TextCase, EveryLetterChangesCaseAsUnicodeSays) {
    const CaseRow rows[] = {
        {"", "", ""},
        {"passed", "passed", "PASSED"},
        {"Never_Ran 42", "never_ran 42", "NEVER_RAN 42"},
        {"\xc3\x89" "CHEC", "\xc3\xa9" "chec", "\xc3\x89" "CHEC"},                        // ÉCHEC
        {"PASS\xc3\x89", "pass\xc3\xa9", "PASS\xc3\x89"},                                // PASSÉ
        {"\xc3\xa9" "chou\xc3\xa9", "\xc3\xa9" "chou\xc3\xa9", "\xc3\x89" "CHOU\xc3\x89"},  // échoué
        {"\xc3\xa4rger", "\xc3\xa4rger", "\xc3\x84RGER"},                                // ärger
        // The first letter beyond ASCII late, after a blank and past the first word of eight bytes.
        {"Skipped, \xc3\xa4rger", "skipped, \xc3\xa4rger", "SKIPPED, \xc3\x84RGER"},
        {"S\xe2\x84\xaaIPPED", "skipped", "S\xe2\x84\xaaIPPED"},                         // KELVIN SIGN
        {"stra\xc3\x9f" "e", "stra\xc3\x9f" "e", "STRASSE"},                             // ß
        {"\xce\x9f\xce\x94\xce\x9f\xce\xa3", "\xce\xbf\xce\xb4\xce\xbf\xcf\x82",         // ΟΔΟΣ: a final ς
         "\xce\x9f\xce\x94\xce\x9f\xce\xa3"},
        {"\xce\xa3\xce\x91", "\xcf\x83\xce\xb1", "\xce\xa3\xce\x91"},                    // ΣΑ: σ at the start
        {"\xc4\xb0", "i\xcc\x87", "\xc4\xb0"},                                          // İ: i and a dot above
        {"a\0B\xc3\x89"s, "a\0b\xc3\xa9"s, "A\0B\xc3\x89"s},                            // a NUL is kept
        {"\xc3\x89\xff" "A", "\xc3\xa9\xff" "a", "\xc3\x89\xff" "A"},                    // a stray byte is kept
    };
    for (const CaseRow& row : rows) {
        EXPECT_EQ(lower_case(row.text), row.lower) << row.text;
        EXPECT_EQ(upper_case(row.text), row.upper) << row.text;
    }
}

TEST(TextCase, OnlyATextHasAnUpperCaseForm) {
    EXPECT_EQ(upper_case_of(Value("\xc3\xa9t\xc3\xa9")), "\xc3\x89T\xc3\x89");
    try {
        upper_case_of(Value(5));
        FAIL() << "a number was upper-cased";
    } catch (const AttributeError& e) {
        EXPECT_EQ(e.str(), "'int' object has no attribute 'upper'");
    }
}

}  // namespace
}  // namespace ledgra::platform
