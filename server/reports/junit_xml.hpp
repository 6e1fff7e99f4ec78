// A JUnit-style XML document as CI servers and test-result viewers read it:
// test suites of test cases, each case with its elapsed time, its standard
// output and error, and failure, error or skipped information.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/xmltext.hpp"

namespace ledgra {

class JUnitCase {
public:
    enum class Outcome { Failure, Error, Skipped };
    struct Information {
        Outcome kind;
        std::string message;
        std::string output;
    };

    // No class name leaves the attribute out. The output texts are not
    // copied: they must outlive the case (a report's cases share them).
    JUnitCase(std::string name, std::optional<std::string> classname, double elapsed_seconds,
              std::string_view stdout_text, std::string_view stderr_text);

    void add_failure_info(std::string message, std::string output);
    void add_error_info(std::string message, std::string output);
    void add_skipped_info(std::string message, std::string output);
    bool has(Outcome kind) const;

    std::string name;
    std::optional<std::string> classname;
    double elapsed_seconds;
    std::string_view stdout_text;
    std::string_view stderr_text;
    std::vector<Information> information;
};

class JUnitSuite {
public:
    JUnitSuite(std::string name, std::vector<JUnitCase> cases);

    // Cases carrying that kind of information.
    size_t count(JUnitCase::Outcome kind) const;
    double elapsed_seconds() const;

    std::string name;
    std::vector<JUnitCase> cases;
};

// Writes `<testsuites>` with one `<testsuite name tests failures errors
// skipped time>` per suite, each holding `<testcase name [classname] time>`
// with its `<failure>`, `<error>` or `<skipped>` (message attribute, output
// as text), `<system-out>` and `<system-err>`. The document is UTF-8 and
// declares so; characters XML 1.0 cannot hold are written as U+FFFD.
class JUnitXmlWriter {
public:
    // `seconds` with three decimals, as "{:.3f}" writes them (the form JUnit
    // consumers parse), at the end of `out`.
    static void append_seconds(std::string& out, double seconds);
    // Streams the document into `sink` in pieces; returns how many
    // characters were written as U+FFFD.
    static size_t write(const std::vector<JUnitSuite>& suites, const std::function<void(std::string_view)>& sink);
    // The document as one text.
    static platform::XmlText to_xml(const std::vector<JUnitSuite>& suites);
};

}  // namespace ledgra
