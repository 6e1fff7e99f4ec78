/*
 * Measures and writes files, checks paths, and tallies and combines test results. The derived
 * figures all start at the virtual `counter`: counter_int turns its value into a number, and total
 * and success_rate add those numbers up, so a subclass that overrides `counter` changes them too.
 * Failures from the system come out either as an OSError built from errno or as a byte count
 * smaller than the data.
 */
#include "platform/framework.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/datetime.hpp"
#include "platform/errors.hpp"
#include "platform/number_text.hpp"

namespace ledgra::platform {

Value LoggingMode::SingleFile() { return EnumValue{"LoggingMode", "SingleFile", 1}; }
Value LoggingMode::FilePerTestcase() { return EnumValue{"LoggingMode", "FilePerTestcase", 2}; }

int64_t get_file_size(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        throw OSError(List{Value(errno), Value(std::strerror(errno)), Value(path)});
    }
    return static_cast<int64_t>(st.st_size);
}

bool holds_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

void refuse_path_with_nul(const Map& args, std::string_view key) {
    const Value* path = args.find(key);
    if (path && path->is_text() && holds_nul(path->as_text()))
        throw ValueError(std::string(key) + " " + quoted_form(*path) + " holds a NUL character: no file has that name");
}

size_t write_all(int fd, std::string_view data) { return write_all(fd, data, ::write); }

// Each pass offers only what is left: if 10 bytes are given and the first call takes 4, the next
// starts at offset 4 with size 6. Empty data makes no call and gives 0.
size_t write_all(int fd, std::string_view data, const WriteCall& write_call) {
    size_t written = 0;
    while (written < data.size()) {
        ssize_t n = write_call(fd, data.data() + written, data.size() - written);
        // errno is looked at only after a negative result, since a successful call may leave an
        // old EINTR there.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // a write that takes nothing would not take more when asked again
        written += static_cast<size_t>(n);
    }
    return written;
}

std::string get_file_name(const std::string& path) { return path; }

std::string format_timedelta(Duration d) { return format_duration_text(d); }

const Value& AttrDict::get(std::string_view name) const {
    if (const Value* v = map_.find(name)) return *v;
    throw AttributeError(std::string(name));
}

// total and as_map walk this list, so a name added here also counts in the total and lowers
// success_rate.
const std::vector<std::string>& ResultCounter::counter_names() {
    static const std::vector<std::string> names = {"aborted", "passed", "passx",   "failed",   "blocked",
                                                   "skipped", "errored", "unknown", "never_ran"};
    return names;
}

ResultCounter::ResultCounter() {
    for (const auto& n : counter_names()) own_.set(n, 0);
}

Value ResultCounter::counter(std::string_view name) const { return own_.at(name); }

int64_t ResultCounter::counter_int(std::string_view name) const {
    Value v = counter(name);
    if (v.is_int() || v.is_bool()) return v.as_int();
    // The cast drops the fraction: 2.9 counts as 2.
    if (v.is_double()) return static_cast<int64_t>(v.as_double());
    // A client may have set a counter to a text of digits.
    if (v.is_text()) return number_of_text(v.as_text()).value_or(0);
    return 0;
}

std::optional<int64_t> ResultCounter::number_of_text(std::string_view text) {
    // Past 64 bits on either side: the bound on that side (-2^63 itself is one).
    int64_t n = 0;
    if (read_whole_number(text, n) == std::errc::invalid_argument) return std::nullopt;
    return n;
}

int64_t ResultCounter::total() const {
    int64_t sum = 0;
    for (const auto& n : counter_names()) sum += counter_int(n);
    return sum;
}

double ResultCounter::success_rate() const {
    int64_t all = total();
    // Without this, no results would give 0.0 / 0.0, which is NaN. With 3 passed, 1 passx and 4
    // failed the rate is 4 * 100.0 / 8 = 50.0.
    if (all == 0) return 0.0;
    return static_cast<double>(counter_int("passed") + counter_int("passx")) * 100.0 / static_cast<double>(all);
}

Map ResultCounter::as_map() const {
    Map m;
    // Stored as `counter` gives it, so a text of digits stays text here although total adds its
    // number.
    for (const auto& n : counter_names()) m.set(n, counter(n));
    m.set("total", total());
    m.set("success_rate", success_rate());
    return m;
}

ResultValue ResultValue::Skipped() { return {0, "skipped"}; }
ResultValue ResultValue::Passed() { return {1, "passed"}; }
ResultValue ResultValue::Blocked() { return {2, "blocked"}; }
ResultValue ResultValue::Failed() { return {3, "failed"}; }
ResultValue ResultValue::Errored() { return {4, "errored"}; }
ResultValue ResultValue::Aborted() { return {5, "aborted"}; }

// Rank decides and a tie keeps the left side: passed (1) += blocked (2) becomes blocked, and +=
// skipped (0) then changes nothing.
ResultValue& ResultValue::operator+=(const ResultValue& other) {
    if (other.rank_ > rank_) *this = other;
    return *this;
}

}  // namespace ledgra::platform
