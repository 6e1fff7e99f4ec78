// Small steps that many report elements share: the keyword setter and its
// apply step, records appended from a client's map, the values written in
// their text form, named constructor arguments, and the construction-time
// stamps.
#pragma once

#include <initializer_list>
#include <string_view>

#include "platform/datetime.hpp"
#include "toplevel/ledgranode.hpp"
#include "utils/paramguard.hpp"

namespace ledgra {

// After the check: each key that is present sets the field of the same
// name, in the order given.
inline void copy_present(LedgraNode& node, const Map& args, std::initializer_list<std::string_view> keys) {
    for (std::string_view key : keys)
        if (const Value* v = args.find(key)) node.set(key, *v);
}

// When the arguments hold a map under `key`, a new record takes it through
// its own setter and is appended to the list field `list_name`.
template <class Record>
void append_record(LedgraNode& node, const Map& args, std::string_view key, std::string_view list_name) {
    if (const Value* v = args.find(key); v && v->is_map()) {
        auto record = make_node<Record>();
        record->set_args(v->as_map());
        node.list(list_name).push_back(Value(record));
    }
}

// The keyword setter of an element whose fields are its argument table: the
// whole map is checked before anything changes, then each key of the table
// that the map holds is copied, in table order. Keys outside the table
// (clienthost, pid, keys meant for other elements) are ignored.
inline void set_from_table(LedgraNode& node, const ArgsDef& table, const Map& args) {
    ParamGuard::validate(table, args);
    for (const ArgRow& row : table)
        if (const Value* v = args.find(row.arg_name)) node.set(row.arg_name, *v);
}

// Values a report element writes in their text form: anything but a list or
// a map, which the generic rule would read as names of fields.
inline TypeSpec written_as_text() {
    return {ArgType::Text, ArgType::Int, ArgType::Double, ArgType::DateTime, ArgType::Binary};
}

// A named constructor argument, or the default when it was not given.
inline Value arg_or(const Map& args, std::string_view key, Value fallback) {
    const Value* v = args.find(key);
    return v ? *v : std::move(fallback);
}

// The attributes of an element that a client names: only the `name` entry
// of an `attrs` map among the named arguments, else the empty text. An
// `attrs` value that is not a map is ignored.
inline Map name_attrs(const Map& args) {
    Map attrs{{"name", ""}};
    if (const Value* given = args.find("attrs"); given && given->is_map())
        if (const Value* name = given->as_map().find("name")) attrs.set("name", *name);
    return attrs;
}

// A second reading of the clock and the run time since `starttime`, so an
// element written before it ran still shows all three times.
inline void stamp_stop_and_runtime(LedgraNode& node) {
    node.set("stoptime", platform::get_time());
    node.set("runtime", node.get("stoptime").as_datetime() - node.get("starttime").as_datetime());
}

}  // namespace ledgra
