#include "server/reports/junit_xml.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "platform/xmlnode.hpp"

namespace ledgra {

namespace {

// The document's text, written straight from the suites: the structure is
// fixed, so a general element writer's bookkeeping per element is not
// needed. The layout is the report writer's (platform::XmlTextWriter):
// two blanks per level, an element without content as `<a/>`, one with
// only text on one line.
class JUnitText {
public:
    // `sink` (optional) receives the text in pieces of about `FLUSH_AT` bytes.
    explicit JUnitText(const std::function<void(std::string_view)>* sink) : sink_(sink) {
        out_.reserve(sink_ ? 2 * FLUSH_AT : 1 << 16);
        out_ += platform::XmlTextWriter::UTF8_DECLARATION;
        out_ += '\n';
    }

    void document(const std::vector<JUnitSuite>& suites) {
        using Outcome = JUnitCase::Outcome;
        size_t tests = 0, failures = 0, errors = 0;
        double seconds = 0;
        for (const auto& s : suites) {
            tests += s.cases.size();
            failures += s.count(Outcome::Failure);
            errors += s.count(Outcome::Error);
            seconds += s.elapsed_seconds();
        }
        out_ += "<testsuites";
        number_attribute("tests", tests);
        number_attribute("failures", failures);
        number_attribute("errors", errors);
        seconds_attribute(seconds);
        if (suites.empty()) {
            out_ += "/>\n";
            return;
        }
        out_ += ">\n";
        for (const auto& s : suites) suite(s);
        out_ += "</testsuites>\n";
    }

    // Hands on what is left; returns the text not handed to the sink (all
    // of it without one).
    std::string finish() {
        if (!sink_) return std::move(out_);
        (*sink_)(out_);
        out_.clear();
        return {};
    }
    size_t replaced() const { return replaced_; }

private:
    static constexpr size_t FLUSH_AT = 1 << 20;

    void suite(const JUnitSuite& s) {
        using Outcome = JUnitCase::Outcome;
        out_ += "  <testsuite";
        attribute("name", s.name);
        number_attribute("tests", s.cases.size());
        number_attribute("failures", s.count(Outcome::Failure));
        number_attribute("errors", s.count(Outcome::Error));
        number_attribute("skipped", s.count(Outcome::Skipped));
        seconds_attribute(s.elapsed_seconds());
        if (s.cases.empty()) {
            out_ += "/>\n";
            return;
        }
        out_ += ">\n";
        for (const auto& c : s.cases) test_case(c);
        out_ += "  </testsuite>\n";
    }

    void test_case(const JUnitCase& c) {
        out_ += "    <testcase";
        attribute("name", c.name);
        if (c.classname) attribute("classname", *c.classname);
        seconds_attribute(c.elapsed_seconds);
        out_ += ">\n";
        for (const auto& info : c.information) {
            out_ += "      <";
            out_ += tag_of(info.kind);
            attribute("message", info.message);
            text_and_end(tag_of(info.kind), info.output);
        }
        outputs_and_end(c);
        if (sink_ && out_.size() >= FLUSH_AT) {
            (*sink_)(out_);
            out_.clear();
        }
    }

    void attribute(std::string_view name, std::string_view value) {
        out_ += ' ';
        out_ += name;
        out_ += "=\"";
        replaced_ += platform::append_xml_escaped(out_, value, {.attribute = true});
        out_ += '"';
    }

    // Digits, signs and points need no escaping.
    void plain_attribute(std::string_view name, std::string_view value) {
        out_ += ' ';
        out_ += name;
        out_ += "=\"";
        out_ += value;
        out_ += '"';
    }

    void number_attribute(std::string_view name, size_t value) {
        char buffer[24];
        auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
        plain_attribute(name, std::string_view(buffer, static_cast<size_t>(end - buffer)));
    }

    void seconds_attribute(double seconds) {
        out_ += " time=\"";
        JUnitXmlWriter::append_seconds(out_, seconds);
        out_ += '"';
    }

    // Ends the start tag of element `tag` with its text as content, or as an
    // empty element when there is none.
    void text_and_end(std::string_view tag, std::string_view text) { replaced_ += append_text_and_end(out_, tag, text); }

    // The same at the end of `into`; returns how many characters were
    // written as U+FFFD.
    static size_t append_text_and_end(std::string& into, std::string_view tag, std::string_view text) {
        if (text.empty()) {
            into += "/>\n";
            return 0;
        }
        into += '>';
        const size_t replaced = platform::append_xml_escaped(into, text);
        into += "</";
        into += tag;
        into += ">\n";
        return replaced;
    }

    // A report's cases share their output texts, so the end of a case from
    // <system-out> on is kept for the last pair of texts, known by where
    // they lie, and written whole.
    void outputs_and_end(const JUnitCase& c) {
        const auto same = [](std::string_view a, std::string_view b) {
            return a.data() == b.data() && a.size() == b.size();
        };
        CaseEnd& end = case_end_;
        // The kept text is never empty once made.
        if (end.text.empty() || !same(end.stdout_text, c.stdout_text) || !same(end.stderr_text, c.stderr_text)) {
            end.stdout_text = c.stdout_text;
            end.stderr_text = c.stderr_text;
            end.text = "      <system-out";
            end.replaced = append_text_and_end(end.text, "system-out", c.stdout_text);
            end.text += "      <system-err";
            end.replaced += append_text_and_end(end.text, "system-err", c.stderr_text);
            end.text += "    </testcase>\n";
        }
        out_ += end.text;
        replaced_ += end.replaced;
    }

    static std::string_view tag_of(JUnitCase::Outcome kind) {
        switch (kind) {
            case JUnitCase::Outcome::Failure: return "failure";
            case JUnitCase::Outcome::Error: return "error";
            case JUnitCase::Outcome::Skipped: return "skipped";
        }
        return "failure";
    }

    struct CaseEnd {
        std::string_view stdout_text;
        std::string_view stderr_text;
        std::string text;
        size_t replaced = 0;
    };

    const std::function<void(std::string_view)>* sink_;
    std::string out_;
    size_t replaced_ = 0;
    CaseEnd case_end_;
};

// Elapsed times are whole microseconds (a difference of two time stamps):
// their three decimals are the microseconds rounded to milliseconds. That
// rounding is the double's own unless the microseconds end in exactly 500:
// the double lies within 0.06 µs of them below 1e9 seconds, and any other
// value is at least 1 µs from the point where the rounding turns. Writes
// the text at `out` and returns its end, or null for other values.
char* seconds_from_micros(double seconds, char* out) {
    if (!(std::fabs(seconds) < 1e9)) return nullptr;
    const int64_t micros = std::llround(seconds * 1e6);
    if (static_cast<double>(micros) / 1e6 != seconds) return nullptr;
    const uint64_t magnitude = micros < 0 ? 0 - static_cast<uint64_t>(micros) : static_cast<uint64_t>(micros);
    if (magnitude % 1000 == 500) return nullptr;
    const uint64_t millis = (magnitude + 500) / 1000;
    if (std::signbit(seconds)) *out++ = '-';
    out = std::to_chars(out, out + 24, millis / 1000).ptr;
    const auto fraction = static_cast<unsigned>(millis % 1000);
    *out++ = '.';
    *out++ = static_cast<char>('0' + fraction / 100);
    *out++ = static_cast<char>('0' + fraction / 10 % 10);
    *out++ = static_cast<char>('0' + fraction % 10);
    return out;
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

void JUnitXmlWriter::append_seconds(std::string& out, double seconds) {
    char buffer[64];
    char* end = seconds_from_micros(seconds, buffer);
    // to_chars rounds as fmt's "{:.3f}" does and is several times cheaper;
    // fmt stays for what does not fit the buffer and for inf and nan.
    if (!end && std::isfinite(seconds)) {
        auto [last, error] = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed, 3);
        if (error == std::errc()) end = last;
    }
    if (end)
        out.append(buffer, end);
    else
        out += fmt::format("{:.3f}", seconds);
}

size_t JUnitXmlWriter::write(const std::vector<JUnitSuite>& suites, const std::function<void(std::string_view)>& sink) {
    JUnitText text(&sink);
    text.document(suites);
    text.finish();
    return text.replaced();
}

platform::XmlText JUnitXmlWriter::to_xml(const std::vector<JUnitSuite>& suites) {
    JUnitText text(nullptr);
    text.document(suites);
    platform::XmlText result;
    result.text = text.finish();
    result.replaced = text.replaced();
    return result;
}

}  // namespace ledgra
