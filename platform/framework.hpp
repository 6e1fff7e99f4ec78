// Small stand-ins for the report package functions and framework utilities:
// logging mode, file helpers, durations, AttrDict, ResultCounter and the
// combinable result values.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/value.hpp"

namespace ledgra::platform {

// How a testscript's clients write their log output.
namespace LoggingMode {
Value SingleFile();
Value FilePerTestcase();
}  // namespace LoggingMode

// Size in bytes, read anew on every call; throws OSError when unreadable.
int64_t get_file_size(const std::string& path);
// Whether `path` holds a NUL character. The system calls end a path at its
// first NUL, so such a path would name another file than the one given.
bool holds_nul(std::string_view path);
// Refuses (ValueError) the text under `key` in `args`, a path the server is
// to open, when it holds a NUL; checked before anything opens it. An absent
// key or a value that is no text passes.
void refuse_path_with_nul(const Map& args, std::string_view key);
// One write(2)-like call: bytes written, or -1 with errno set.
using WriteCall = std::function<ssize_t(int fd, const void* data, size_t size)>;
// Writes all of `data` to the descriptor, going on after a signal or a short
// write. Gives the bytes written: fewer than `data` holds, with errno set,
// when a write fails. `write_call` stands in for write(2) where the caller
// needs another.
size_t write_all(int fd, std::string_view data);
size_t write_all(int fd, std::string_view data, const WriteCall& write_call);
// The text a log-file element writes for a path: the path as given.
std::string get_file_name(const std::string& path);
// Text of a run time in the XML report: "H:MM:SS".
std::string format_timedelta(Duration d);

// A map read by attribute name; a name that is not a key fails with
// AttributeError.
class AttrDict {
public:
    AttrDict(std::initializer_list<Map::Entry> pairs) : map_(pairs) {}
    explicit AttrDict(Map map) : map_(std::move(map)) {}
    const Value& get(std::string_view name) const;
    const Map& map() const { return map_; }

private:
    Map map_;
};

// The nine result counters with derived figures. The summary element keeps
// its own counters and overrides `counter`.
class ResultCounter {
public:
    ResultCounter();
    virtual ~ResultCounter() = default;

    // Counter names in the order the summary declares them.
    static const std::vector<std::string>& counter_names();

    virtual Value counter(std::string_view name) const;
    // A counter as a number: a text of digits counts as its number, any
    // other value that is not a number as 0.
    int64_t counter_int(std::string_view name) const;
    // The number a counter's text writes, as `counter_int` and the
    // summary's bounds read it: the text of a whole number as
    // `read_whole_number` takes it (number_text.hpp: blanks either side,
    // one optional sign straight before ASCII digits); nullopt for any
    // other text, which is no number. A number past 64 bits reads as the
    // 64-bit bound on its side, so that a bound refuses it as it refuses
    // any number that large.
    static std::optional<int64_t> number_of_text(std::string_view text);
    int64_t total() const;
    // Per-cent of passed (and passx) results among all results; 0 for none.
    double success_rate() const;
    // The job's weight; counters nobody weighed have the default 1.0.
    double weight = 1.0;
    virtual double weight_value() const { return weight; }

    // Names to numbers: the nine counters, then total and success_rate; the
    // weight is read apart, through weight_value.
    Map as_map() const;

private:
    Map own_;
};

// A combinable test result: `+=` keeps the more severe of the two.
class ResultValue {
public:
    static ResultValue Passed();
    static ResultValue Failed();
    static ResultValue Errored();
    static ResultValue Aborted();
    static ResultValue Blocked();
    static ResultValue Skipped();

    ResultValue& operator+=(const ResultValue& other);
    bool operator==(const ResultValue& other) const { return rank_ == other.rank_; }
    const std::string& text() const { return text_; }

private:
    ResultValue(int rank, std::string text) : rank_(rank), text_(std::move(text)) {}
    int rank_;
    std::string text_;
};

}  // namespace ledgra::platform
