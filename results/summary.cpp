/*
 * Keeps nine result counters as fields of a node and writes them, with the total and success rate,
 * in two XML forms. Counters change in two ways: `set_args` overwrites them from a map, and
 * `add_result` raises one by 1. Both run their check before touching a field, so a refusal leaves
 * the counters as they were. The XML and `item` read the fields afresh at each call.
 */
#include "results/summary.hpp"

#include <optional>
#include <string>

#include "platform/errors.hpp"
#include "utils/paramguard.hpp"

namespace ledgra {

LEDGRA_DEFINE_NODE_KIND(Summary, "zorvat.ledgra.results.summary", LedgraNode)

const std::vector<std::string>& Summary::field_order() {
    static const std::vector<std::string> order = {"aborted", "passed", "passx",  "blocked",  "skipped",
                                                   "errored", "failed", "unknown", "never_ran"};
    return order;
}

Summary::Summary() {
    tag = "summary";
    for (const auto& name : field_order()) set(name, 0);
}

namespace {

// No row is mandatory, so a map may set a single counter. The row order decides which out-of-range
// counter `check` reports first.
const ArgsDef& counter_table() {
    static const ArgsDef def = [] {
        ArgsDef rows;
        for (const char* key :
             {"aborted", "passed", "passx", "failed", "blocked", "skipped", "errored", "never_ran", "unknown"})
            rows.push_back({key, 0, {ArgType::Text, ArgType::Int}});
        return rows;
    }();
    return def;
}

}  // namespace

void Summary::check(const Map& args) {
    ParamGuard::validate(counter_table(), args);
    for (const ArgRow& row : counter_table()) {
        const Value* v = args.find(row.arg_name);
        if (!v) continue;
        bool in_bounds = true;
        if (v->is_int()) {
            // Both ends are allowed. Nine counters at the bound sum to 9 * 2^58, about 2.6e18,
            // below the 64-bit limit of about 9.2e18.
            in_bounds = v->as_int() >= -MAX_COUNTER && v->as_int() <= MAX_COUNTER;
        } else if (v->is_text()) {
            const std::optional<int64_t> n = number_of_text(v->as_text());
            // A text that `number_of_text` does not read as a number has no bound to break, so it
            // passes and is stored as it stands.
            in_bounds = !n || (*n >= -MAX_COUNTER && *n <= MAX_COUNTER);
        }
        if (!in_bounds)
            throw platform::ValueError("Expecting a whole number from " + std::to_string(-MAX_COUNTER) + " to " +
                                       std::to_string(MAX_COUNTER) + ", Got " + platform::quoted_form(*v) +
                                       ", for " + row.arg_name);
    }
}

void Summary::set_args(const Map& args) {
    // The whole map is checked before the first `set`; checking row by row would leave earlier
    // counters overwritten when a later one is refused.
    check(args);
    for (const ArgRow& row : counter_table())
        if (const Value* v = args.find(row.arg_name)) set(row.arg_name, *v);
}


void Summary::check_result(std::string_view word) const {
    const Value* counter_field = nullptr;
    // The word is compared with the counter names rather than passed straight to `find`, because
    // the node can hold other fields, such as `weight`, that must not be counted up.
    for (const auto& name : field_order())
        if (name == word) counter_field = find(name);
    if (!counter_field) throw platform::KeyError(std::string(word));
    // This holds even for a text that spells a number: a counter set to "5" is refused, not raised
    // to 6.
    if (counter_field->is_text()) throw platform::TypeError("can only concatenate str (not \"int\") to str");
}

void Summary::add_result(std::string_view word) {
    check_result(word);
    ref(word) = counter_int(word) + 1;
}

Value Summary::counter(std::string_view name) const { return get(name); }

// `total` and `success_rate` are worked out at each call, not looked up as fields. Any other name
// outside `field_order`, `weight` included, is a KeyError.
Value Summary::item(std::string_view name) const {
    if (name == "total") return total();
    if (name == "success_rate") return success_rate();
    for (const auto& counter_name : field_order())
        if (counter_name == name) return get(name);
    throw platform::KeyError(std::string(name));
}

double Summary::weight_value() const {
    const Value* recorded = find("weight");
    // A recorded weight of any kind but double or integer falls through to the base's default.
    if (recorded && recorded->is_double()) return recorded->as_double();
    if (recorded && recorded->is_int()) return static_cast<double>(recorded->as_int());
    return ResultCounter::weight_value();
}

void Summary::append_text_child(platform::XmlNode parent, const char* name, const std::string& text) {
    platform::XmlNode node = parent.append_child(name);
    // An empty text adds no text node, so the element stays but has no content.
    if (!text.empty()) node.text().set(text);
}

void Summary::generate_dom(platform::XmlNode parent) {
    // Pairs of element name and field name, in output order; the two counters missing here are
    // written below under their field names.
    static const std::pair<const char*, const char*> short_names[] = {
        {"abort", "aborted"}, {"pass", "passed"}, {"passx", "passx"},   {"fail", "failed"},
        {"block", "blocked"}, {"skip", "skipped"}, {"error", "errored"},
    };
    platform::XmlNode node = parent.append_child(get_tag().c_str());
    for (const auto& [k, v] : get_unicode_attrs()) node.append_attribute(k).set_value(v.as_text());
    for (const auto& [child, field] : short_names)
        append_text_child(node, child, simple_child_text(get(field), date_format()));
    generate_simple_elt_dom(node, "never_ran");
    generate_simple_elt_dom(node, "unknown");
    append_text_child(node, "total", simple_child_text(total(), date_format()));
    append_text_child(node, "success_rate", simple_child_text(success_rate(), date_format()));
}

void Summary::generate_resultsonly_dom(platform::XmlNode parent) {
    // The element names are the field names themselves, so renaming a field changes this form,
    // whereas `generate_dom` takes seven of its names from its own table.
    for (const char* name :
         {"aborted", "passed", "passx", "failed", "blocked", "skipped", "errored", "unknown", "never_ran"})
        generate_simple_elt_dom(parent, name);
    append_text_child(parent, "total", simple_child_text(total(), date_format()));
    append_text_child(parent, "success_rate", simple_child_text(success_rate(), date_format()));
}

}  // namespace ledgra
