/*
 * Converts between a count of microseconds from 1970-01-01 and calendar fields, and writes times
 * and durations as text. `get_time` adds the local offset to the system clock once; the
 * conversions after it are plain arithmetic that knows no time zone. Formatting goes through
 * `to_civil`, which splits the count into days and a rest. Counts that may be negative are divided
 * rounding down, so a time before 1970 still gets the right day and a time of day from 0 up.
 */
#include "platform/datetime.hpp"

#include <chrono>
#include <ctime>

#include <fmt/format.h>

namespace ledgra::platform {

namespace {
// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // The year is counted from March, so January and February belong to the year before. The leap
    // day then comes last and shifts no other month.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // The -3 turns unsigned and the sum wraps round to m - 3, so March counts as month 0 and
    // February as 11.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 2024-03-05 has `era` 5, `yoe` 24, `doy` 4 and `doe` 8770: 5 * 146097 + 8770 - 719468 = 19787
    // days.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civil_from_days(int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Leap days are taken out before the division by 365: for `doe` 8770 that is 8770 / 1460 = 6,
    // and 8764 / 365 gives year 24.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yy + (m <= 2));
}

// C++ division rounds towards zero. One more is taken off when a remainder is left and the signs
// differ, so microsecond -1 falls in second -1, not 0.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
}  // namespace

DateTime get_time() {
    using namespace std::chrono;
    auto now = system_clock::now();
    int64_t us = duration_cast<microseconds>(now.time_since_epoch()).count();
    std::time_t secs = static_cast<std::time_t>(floor_div(us, 1000000));
    // The local offset cannot change within a second: many readings a
    // second (log records) ask the time zone once.
    // Kept in one thread-local: one look-up.
    struct KeptOffset {
        std::time_t for_second = -1;
        int64_t offset_seconds = 0;
    };
    thread_local KeptOffset kept_offset;
    KeptOffset& kept = kept_offset;
    if (secs != kept.for_second) {
        std::tm local{};
        localtime_r(&secs, &local);
        kept.offset_seconds = static_cast<int64_t>(local.tm_gmtoff);
        kept.for_second = secs;
    }
    return DateTime{us + kept.offset_seconds * 1000000};
}

CivilTime to_civil(DateTime t) {
    int64_t secs = floor_div(t.micros, 1000000);
    int64_t days = floor_div(secs, 86400);
    int64_t rem = secs - days * 86400;
    CivilTime c{};
    civil_from_days(days, c.year, c.month, c.day);
    c.hour = static_cast<int>(rem / 3600);
    c.minute = static_cast<int>(rem % 3600 / 60);
    c.second = static_cast<int>(rem % 60);
    c.microsecond = t.microsecond();
    return c;
}

DateTime from_civil(const CivilTime& c) {
    int64_t days = days_from_civil(c.year, static_cast<unsigned>(c.month), static_cast<unsigned>(c.day));
    int64_t secs = days * 86400 + c.hour * 3600 + c.minute * 60 + c.second;
    return DateTime{secs * 1000000 + c.microsecond};
}

namespace {
// Appends `value` as exactly `width` decimal digits (values here are never
// negative and fit the width, years aside).
void append_digits(std::string& out, int value, int width) {
    char buf[12];
    int n = 0;
    // Digits come out lowest first and are written back in reverse. The body runs once even for 0,
    // which so gets a digit.
    do {
        buf[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && n < 11);
    for (int pad = n; pad < width; ++pad) out += '0';
    while (n > 0) out += buf[--n];
}
}  // namespace

// Written by hand: report and log time stamps are formatted in hot loops.
std::string format_datetime(DateTime t, std::string_view pattern) {
    CivilTime c = to_civil(t);
    std::string out;
    out.reserve(pattern.size() + 8);
    for (size_t i = 0; i < pattern.size(); ++i) {
        char ch = pattern[i];
        // A % that ends the pattern has no letter after it and is written as it stands.
        if (ch != '%' || i + 1 == pattern.size()) {
            out += ch;
            continue;
        }
        switch (pattern[++i]) {
            case 'Y': append_digits(out, c.year, 4); break;
            case 'y': append_digits(out, c.year % 100, 2); break;
            case 'm': append_digits(out, c.month, 2); break;
            case 'b': out += kMonths[c.month - 1]; break;
            case 'd': append_digits(out, c.day, 2); break;
            case 'H': append_digits(out, c.hour, 2); break;
            case 'M': append_digits(out, c.minute, 2); break;
            case 'S': append_digits(out, c.second, 2); break;
            case 'f': append_digits(out, c.microsecond, 6); break;
            case '%': out += '%'; break;
            default:
                // An unknown letter is kept together with its %.
                out += '%';
                out += pattern[i];
        }
    }
    return out;
}

std::string format_datetime_text(DateTime t) {
    std::string out = format_datetime(t, "%Y-%m-%d %H:%M:%S");
    if (t.microsecond() != 0) out += fmt::format(".{:06d}", t.microsecond());
    return out;
}

std::string format_duration_text(Duration d) {
    int64_t us = d.micros;
    // Days round down, so the clock part is never negative: minus one second becomes day -1 and
    // 86399 seconds, written "-1 day, 23:59:59".
    int64_t days = floor_div(us, 86400LL * 1000000);
    us -= days * 86400LL * 1000000;
    int64_t secs = us / 1000000;
    int64_t frac = us % 1000000;
    std::string out;
    if (days != 0) out = fmt::format("{} day{}, ", days, (days == 1 || days == -1) ? "" : "s");
    out += fmt::format("{}:{:02d}:{:02d}", secs / 3600, secs % 3600 / 60, secs % 60);
    if (frac) out += fmt::format(".{:06d}", frac);
    return out;
}

}  // namespace ledgra::platform
