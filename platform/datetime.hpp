// Date-time helpers: the current time, calendar fields and formatting.
#pragma once

#include <string>
#include <string_view>

#include "platform/value.hpp"

namespace ledgra::platform {

struct CivilTime {
    int year, month, day, hour, minute, second, microsecond;
};

// The current local date and time, to the microsecond.
DateTime get_time();

CivilTime to_civil(DateTime t);
DateTime from_civil(const CivilTime& c);

// strftime-style formatting of the patterns the reports use: %Y %m %d %H %M
// %S %b %y %f %%.
std::string format_datetime(DateTime t, std::string_view pattern);
// "2024-03-05 14:07:09" with ".ffffff" when the fraction is not zero.
std::string format_datetime_text(DateTime t);
// "H:MM:SS", with "N day(s), " before it and ".ffffff" after when needed.
std::string format_duration_text(Duration d);

}  // namespace ledgra::platform
