// The results file of the test-management service: one JSON object holding
// the global record, the result records and the summary record.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/vemo/vemo_library.hpp"

namespace ledgra::platform::vemo {

// A value as JSON: none as null, booleans, finite numbers and texts as
// themselves, a map as an object in its own order, lists and tuples as
// arrays; any other value (inf, -inf, nan, date-times, bytes, elements, ...)
// as its text form.
nlohmann::ordered_json to_json(const Value& value);

// {"global": {...}, "results": [{...}, ...], "summary": {...}}, each record
// an object of its fields in their order.
nlohmann::ordered_json results_json(const Record& global, const std::vector<Record>& results,
                                    const Record& summary);

// The file's text: the object indented by two blanks, with a final line
// feed. Bytes that are no UTF-8 are written as U+FFFD.
std::string results_text(const Record& global, const std::vector<Record>& results, const Record& summary);

// "<logsdir>/<prefix>.results"
std::string results_path(const std::string& logsdir, const std::string& prefix);

}  // namespace ledgra::platform::vemo
