/*
 * Turns the records of a report into the JSON text of a results file and gives the path it belongs
 * under. The text is made in one chain: results_text dumps what results_json builds, which sends
 * each record through record_json and each field value through to_json, which recurses into maps,
 * lists and tuples. No state is kept and nothing is written to disk here. The ordered JSON type
 * keeps members in insertion order, so the order of the assignments below is the order in the
 * file.
 */
#include "platform/vemo/results_file.hpp"

#include <cmath>

namespace ledgra::platform::vemo {

using json = nlohmann::ordered_json;

json to_json(const Value& value) {
    using K = Value::Kind;
    switch (value.kind()) {
        case K::Nil: return nullptr;
        case K::Bool: return value.as_bool();
        case K::Int: return value.as_int();
        case K::Double: {
            // JSON has no inf or nan: nlohmann writes null, as for none, and
            // the value would be lost.
            double d = value.as_double();
            // The result is then a JSON string, so a reader may find a string in a field that
            // otherwise holds a number.
            if (!std::isfinite(d)) return text_form(value);
            return d;
        }
        case K::Text: return value.as_text();
        case K::Map: {
            json object = json::object();
            for (const auto& [key, item] : value.as_map()) object[key] = to_json(item);
            return object;
        }
        case K::List:
        case K::Tuple: {
            json array = json::array();
            for (const Value& item : value.is_list() ? value.as_list() : value.as_tuple().items)
                array.push_back(to_json(item));
            return array;
        }
        default: return text_form(value);
    }
}

namespace {

// Only the fields go out; the record's type name is dropped, so a reader tells the kinds apart by
// the member they stand under.
json record_json(const Record& record) {
    json object = json::object();
    for (const auto& [name, value] : record.fields) object[name] = to_json(value);
    return object;
}

}  // namespace

json results_json(const Record& global, const std::vector<Record>& results, const Record& summary) {
    json out = json::object();
    out["global"] = record_json(global);
    json list = json::array();
    for (const Record& record : results) list.push_back(record_json(record));
    out["results"] = std::move(list);
    out["summary"] = record_json(summary);
    return out;
}

std::string results_text(const Record& global, const std::vector<Record>& results, const Record& summary) {
    // A client's text may hold bytes that are no UTF-8; they must not cost
    // the whole file.
    return results_json(global, results, summary).dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string results_path(const std::string& logsdir, const std::string& prefix) {
    return logsdir + "/" + prefix + ".results";
}

}  // namespace ledgra::platform::vemo
