#include "server/reports/junit_xml.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "platform/xmlnode.hpp"

namespace ledgra {

namespace {

// Seconds with millisecond precision, the form JUnit consumers parse.
// to_chars rounds as fmt's "{:.3f}" does and is several times cheaper;
// fmt stays for what does not fit the buffer and for inf and nan.
std::string seconds_text(double seconds) {
    char buffer[64];
    if (std::isfinite(seconds)) {
        auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed, 3);
        if (error == std::errc()) return std::string(buffer, end);
    }
    return fmt::format("{:.3f}", seconds);
}

const char* tag_of(JUnitCase::Outcome kind) {
    switch (kind) {
        case JUnitCase::Outcome::Failure: return "failure";
        case JUnitCase::Outcome::Error: return "error";
        case JUnitCase::Outcome::Skipped: return "skipped";
    }
    return "failure";
}

void set_text(platform::XmlNode node, std::string_view text) {
    if (!text.empty()) node.text().set(text);
}

void write_case(platform::XmlNode parent, const JUnitCase& c) {
    platform::XmlNode node = parent.append_child("testcase");
    node.append_attribute("name").set_value(c.name);
    if (c.classname) node.append_attribute("classname").set_value(*c.classname);
    node.append_attribute("time").set_value(seconds_text(c.elapsed_seconds));
    for (const auto& info : c.information) {
        platform::XmlNode child = node.append_child(tag_of(info.kind));
        child.append_attribute("message").set_value(info.message);
        set_text(child, info.output);
    }
    set_text(node.append_child("system-out"), c.stdout_text);
    set_text(node.append_child("system-err"), c.stderr_text);
}

void write_document(platform::XmlTextWriter& writer, const std::vector<JUnitSuite>& suites) {
    using Outcome = JUnitCase::Outcome;
    size_t tests = 0, failures = 0, errors = 0;
    double seconds = 0;
    for (const auto& s : suites) {
        tests += s.cases.size();
        failures += s.count(Outcome::Failure);
        errors += s.count(Outcome::Error);
        seconds += s.elapsed_seconds();
    }
    platform::XmlNode root = writer.document().append_child("testsuites");
    root.append_attribute("tests").set_value(std::to_string(tests));
    root.append_attribute("failures").set_value(std::to_string(failures));
    root.append_attribute("errors").set_value(std::to_string(errors));
    root.append_attribute("time").set_value(seconds_text(seconds));
    for (const auto& s : suites) {
        platform::XmlNode node = root.append_child("testsuite");
        node.append_attribute("name").set_value(s.name);
        node.append_attribute("tests").set_value(std::to_string(s.cases.size()));
        node.append_attribute("failures").set_value(std::to_string(s.count(Outcome::Failure)));
        node.append_attribute("errors").set_value(std::to_string(s.count(Outcome::Error)));
        node.append_attribute("skipped").set_value(std::to_string(s.count(Outcome::Skipped)));
        node.append_attribute("time").set_value(seconds_text(s.elapsed_seconds()));
        for (const auto& c : s.cases) write_case(node, c);
    }
}

}  // namespace

JUnitCase::JUnitCase(std::string name, std::optional<std::string> classname, double elapsed_seconds,
                     std::string_view stdout_text, std::string_view stderr_text)
    : name(std::move(name)),
      classname(std::move(classname)),
      elapsed_seconds(elapsed_seconds),
      stdout_text(stdout_text),
      stderr_text(stderr_text) {}

void JUnitCase::add_failure_info(std::string message, std::string output) {
    information.push_back({Outcome::Failure, std::move(message), std::move(output)});
}

void JUnitCase::add_error_info(std::string message, std::string output) {
    information.push_back({Outcome::Error, std::move(message), std::move(output)});
}

void JUnitCase::add_skipped_info(std::string message, std::string output) {
    information.push_back({Outcome::Skipped, std::move(message), std::move(output)});
}

bool JUnitCase::has(Outcome kind) const {
    for (const auto& info : information)
        if (info.kind == kind) return true;
    return false;
}

JUnitSuite::JUnitSuite(std::string name, std::vector<JUnitCase> cases)
    : name(std::move(name)), cases(std::move(cases)) {}

size_t JUnitSuite::count(JUnitCase::Outcome kind) const {
    size_t n = 0;
    for (const auto& c : cases) n += c.has(kind) ? 1 : 0;
    return n;
}

double JUnitSuite::elapsed_seconds() const {
    double sum = 0;
    for (const auto& c : cases) sum += c.elapsed_seconds;
    return sum;
}

size_t JUnitXmlWriter::write(const std::vector<JUnitSuite>& suites, const std::function<void(std::string_view)>& sink) {
    platform::XmlTextWriter writer(sink, platform::XmlTextWriter::UTF8_DECLARATION);
    write_document(writer, suites);
    writer.finish();
    return writer.replaced();
}

platform::XmlText JUnitXmlWriter::to_xml(const std::vector<JUnitSuite>& suites) {
    platform::XmlTextWriter writer({}, platform::XmlTextWriter::UTF8_DECLARATION);
    write_document(writer, suites);
    platform::XmlText result;
    result.text = writer.finish();
    result.replaced = writer.replaced();
    return result;
}

}  // namespace ledgra
