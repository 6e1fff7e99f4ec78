#include "logview/tracepager.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <sstream>

#include <kainjow/mustache.hpp>

#include "logview/log_excerpt.hpp"
#include "platform/datetime.hpp"
#include "platform/errors.hpp"
#include "platform/utf8.hpp"

namespace ledgra {

namespace {

namespace mustache = kainjow::mustache;
using platform::ResultValue;

// Element fields this deep below `context`, `initinfo` and a section's
// `data` reach the template; lists of elements never do (they would copy
// the whole tree).
constexpr int ELEMENT_DEPTH = 2;
constexpr size_t SINK_PIECE = 1 << 20;

NodePtr required_node(const LedgraNode& node, std::string_view field) {
    NodePtr found = node.get_node<LedgraNode>(field);  // AttributeError when absent
    if (!node.has(field) || !found)
        throw platform::AttributeError("'" + node._get_type_as_str() + "' object has no attribute '" +
                                       std::string(field) + "'");
    return found;
}

const List& required_list(const LedgraNode& node, std::string_view field) {
    const Value& v = node.get(field);
    if (!v.is_list()) throw platform::TypeError(std::string(field) + " is not a list");
    return v.as_list();
}

// A log offset as the page reads it: a whole number only; a text that the
// record also accepts is refused.
int64_t offset_of(const Map& attrs, std::string_view key) {
    const Value& v = attrs.at(key);
    if (!v.is_int())
        throw platform::TypeError("log offset '" + std::string(key) + "' must be a whole number, not " +
                                  std::string(v.kind_name()));
    return v.as_int();
}

Value result_word(const LedgraNode& element) { return required_node(element, "result")->get("value"); }

Map section_entry(const NodePtr& section, PageNotes* notes) {
    NodePtr record = required_node(*section, "logfile");
    static const Map no_attrs;
    const Map& attrs = record->attrs ? *record->attrs : no_attrs;
    int64_t begin = offset_of(attrs, "begin");
    int64_t size = offset_of(attrs, "size");
    std::string path = section->get_logfilepath();
    LogExcerpt excerpt = read_log_excerpt(path, begin, size);
    if (notes && excerpt.replaced) {
        if (notes->replaced == 0) notes->first_repaired = path + " from byte " + std::to_string(begin);
        notes->replaced += excerpt.replaced;
    }
    int64_t height = excerpt_height(excerpt.text);
    return Map{{"data", Value(section)},
               {"result", result_word(*section)},
               {"logs", Map{{"data", Value(std::move(excerpt.text))}, {"height", height}}}};
}

// The version values of a testcase, leaving out those never really set.
Map version_metadata(const LedgraNode& info) {
    static const std::pair<const char*, const char*> fields[] = {
        {"swversion", "swversion"},
        {"hwversion", "hwversion"},
        {"fwversion", "fwversion"},
        {"tstversion", "tstwversion"}};
    Map metadata;
    for (const auto& [field, key] : fields) {
        const Value& v = info.get(field);
        if (v.is_nil() || v == Value("none") || v == Value("None")) continue;
        metadata.set(key, v);
    }
    return metadata;
}

Map case_entry(const NodePtr& element, PageNotes* notes) {
    NodePtr info = element->has("initinfo") ? element->get_node<LedgraNode>("initinfo") : nullptr;
    // A common section names itself; a testcase's name is in its init-info.
    Value name = element->has("name") ? element->get("name") : (info ? info->get("name") : Value());
    Map entry{{"name", name},
              {"id", name},
              {"result", result_word(*element)},
              {"runtime", element->get("runtime")},
              {"initinfo", Nil{}},
              {"sections", List{}}};
    if (info) {
        entry.set("initinfo", Value(info));
        entry.set("id", required_node(*info, "id")->get("idtypevalue"));
        entry.set("metadata", version_metadata(*info));
    }
    const Value& id = entry.at("id");
    entry.set("display_name", name == id ? name : Value(platform::text_form(id) + ": " + platform::text_form(name)));

    const char* list = element->has("sections") ? "sections" : element->has("sharedstages") ? "sharedstages" : nullptr;
    if (list) {
        List& sections = entry["sections"].as_list();
        for (const Value& item : required_list(*element, list)) {
            NodePtr section = item.node_as<LedgraNode>();
            if (!section) throw platform::TypeError(std::string(list) + " holds something that is not an element");
            sections.push_back(section_entry(section, notes));
        }
    }
    return entry;
}

Map script_entry(const NodePtr& script, PageNotes* notes) {
    NodePtr info = required_node(*script, "initinfo");
    Map entry{{"name", required_node(*info, "script")->get("name")},
              {"id", info->get("taskid")},
              {"runtime", script->get("runtime")},
              {"initinfo", Value(info)},
              {"testcases", List{}}};
    List& cases = entry["testcases"].as_list();
    for (const char* list : {"commonSetup", "testcases", "commonCleanup"}) {
        for (const Value& item : required_list(*script, list)) {
            NodePtr element = item.node_as<LedgraNode>();
            if (!element) throw platform::TypeError(std::string(list) + " holds something that is not an element");
            cases.push_back(case_entry(element, notes));
        }
    }
    return entry;
}

// ---- template data ----
//
// How values print on the page: texts as they are, numbers in their text
// form, date-times as "2024-03-05 14:07:09" (".ffffff" only when there is a
// fraction), durations as "H:MM:SS" ("N days, " before and ".ffffff" after
// when needed), nil and false as nothing (a template tests them with
// {{^name}}), an element as a map of its tag, attributes and fields.

mustache::data scalar_view(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Nil: return mustache::data(false);
        case Value::Kind::Bool: return mustache::data(v.as_bool());
        case Value::Kind::Text: return mustache::data(v.as_text());
        case Value::Kind::DateTime: return mustache::data(platform::format_datetime_text(v.as_datetime()));
        case Value::Kind::Duration: return mustache::data(platform::format_duration_text(v.as_duration()));
        default: return mustache::data(platform::text_form(v));
    }
}

mustache::data view_of(const Value& v, int depth);

mustache::data element_view(const LedgraNode& node, int depth) {
    mustache::data out(mustache::data::type::object);
    out.set("tag", mustache::data(node.get_tag()));
    out.set("kind", mustache::data(std::string(node.kind().name)));
    if (const auto& attrs = node.get_attrs()) out.set("attrs", view_of(Value(*attrs), 0));
    for (const auto& field : node.fields()) {
        if (field.name->starts_with('_')) continue;  // working state, not report content
        const Value& v = field.value;
        if (v.is_node() && depth == 0) continue;
        auto is_node = [](const Value& item) { return item.is_node(); };
        if (v.is_list() && std::any_of(v.as_list().begin(), v.as_list().end(), is_node)) continue;
        out.set(*field.name, view_of(v, depth - 1));
    }
    return out;
}

mustache::data view_of(const Value& v, int depth) {
    switch (v.kind()) {
        case Value::Kind::Map: {
            mustache::data out(mustache::data::type::object);
            for (const auto& [key, item] : v.as_map()) out.set(key, view_of(item, depth));
            return out;
        }
        case Value::Kind::List:
        case Value::Kind::Tuple: {
            mustache::data out(mustache::data::type::list);
            for (const Value& item : v.is_list() ? v.as_list() : v.as_tuple().items)
                out.push_back(view_of(item, depth));
            return out;
        }
        case Value::Kind::Node: {
            auto node = v.node_as<LedgraNode>();
            return node ? element_view(*node, depth) : mustache::data(platform::text_form(v));
        }
        default: return scalar_view(v);
    }
}

// The template data copies whatever it is handed, so the page map is moved
// into it in place, top down: each excerpt is held once, not once per level.
void move_into(Value& v, mustache::data& out) {
    switch (v.kind()) {
        case Value::Kind::Map:
            out = mustache::data(mustache::data::type::object);
            for (auto& [key, item] : v.as_map()) {
                out.set(key, mustache::data());
                move_into(item, const_cast<mustache::data&>(*out.get(key)));
            }
            break;
        case Value::Kind::List:
            out = mustache::data(mustache::data::type::list);
            for (Value& item : v.as_list()) {
                out.push_back(mustache::data());
                move_into(item, const_cast<mustache::data&>(out.list_value().back()));
            }
            break;
        case Value::Kind::Text:
            out = mustache::data(v.as_text());
            v = Value();  // the excerpt is now held by the template data alone
            break;
        default: out = view_of(v, ELEMENT_DEPTH); break;
    }
}

// Result words the page colours; anything else shows as "other".
std::string result_class(const Value& word) {
    static const char* const known[] = {"passed", "failed",  "errored", "aborted",  "blocked",
                                        "skipped", "passx", "unknown", "never_ran"};
    if (!word.is_text() || word.as_text().empty()) return "none";
    for (const char* k : known)
        if (word.as_text() == k) return k;
    return "other";
}

bool needs_attention(const Value& word) {
    std::string cls = result_class(word);
    return cls == "failed" || cls == "errored" || cls == "aborted" || cls == "blocked";
}

// What the template needs beyond the page map to look right: a colour
// class per result, whether a case or section should be open at first,
// and the version values as a list to walk.
void add_presentation(Map& page) {
    page.set("overall_class", result_class(platform::ascii_lower(page.at("overall_result").as_text())));
    for (Value& script : page["testscripts"].as_list()) {
        for (Value& c : script.as_map()["testcases"].as_list()) {
            Map& entry = c.as_map();
            bool open = needs_attention(entry.at("result"));
            for (Value& s : entry["sections"].as_list()) {
                Map& section = s.as_map();
                section.set("result_class", result_class(section.at("result")));
                section.set("attention", needs_attention(section.at("result")));
                open = open || needs_attention(section.at("result"));
            }
            entry.set("result_class", result_class(entry.at("result")));
            entry.set("attention", open);
            List versions;
            if (const Value* metadata = entry.find("metadata"))
                for (const auto& [key, value] : metadata->as_map())
                    versions.push_back(Map{{"name", key}, {"value", value}});
            entry.set("versions", std::move(versions));
        }
    }
}

std::string read_template() {
    std::filesystem::path path = log_view_template_path();
    std::ifstream in(path, std::ios::binary);
    if (!in) throw platform::OSError(List{Value(ENOENT), Value("template not found"), Value(path.string())});
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

Map log_view_page_map(const NodePtr& context, PageNotes* notes) {
    if (!context) throw platform::AttributeError("'NoneType' object has no attribute 'taskrun'");
    NodePtr taskrun = required_node(*context, "taskrun");
    NodePtr summary_node = required_node(*context, "summary");
    auto* summary = dynamic_cast<const platform::ResultCounter*>(summary_node.get());
    if (!summary) throw platform::TypeError("the summary of " + context->_get_type_as_str() + " holds no counters");

    Map page{{"testscripts", List{}}};
    List& scripts = page["testscripts"].as_list();
    for (const Value& item : required_list(*taskrun, "testscripts")) {
        NodePtr script = item.node_as<LedgraNode>();
        if (!script) throw platform::TypeError("testscripts holds something that is not an element");
        scripts.push_back(script_entry(script, notes));
    }

    const Value& runtime = taskrun->get("runtime");
    DateTime stoptime = taskrun->get("stoptime").as_datetime();
    page.set("context", Value(context));
    page.set("runtime", runtime.is_duration() ? platform::format_duration_text(runtime.as_duration())
                                              : platform::text_form(runtime));
    page.set("date", platform::format_datetime(stoptime, "%Y-%m-%d"));
    std::string verdict = get_overall_result(*summary).text();
    for (char& ch : verdict) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    page.set("overall_result", verdict);
    page.set("total_pass", summary->counter_int("passed") + summary->counter_int("passx"));
    page.set("total_fail", summary->counter_int("failed") + summary->counter_int("errored") +
                               summary->counter_int("aborted") + summary->counter_int("blocked"));
    page.set("end_time", log_view_end_time(stoptime));
    return page;
}

ResultValue get_overall_result(const platform::ResultCounter& summary) {
    static const std::pair<const char*, ResultValue (*)()> counted[] = {
        {"failed", &ResultValue::Failed},   {"errored", &ResultValue::Errored}, {"aborted", &ResultValue::Aborted},
        {"blocked", &ResultValue::Blocked}, {"skipped", &ResultValue::Skipped}};
    ResultValue verdict = ResultValue::Passed();
    for (const auto& [counter, result] : counted)
        if (summary.counter_int(counter) != 0) verdict += result();
    return verdict;
}

DateTime log_view_end_time(DateTime stoptime) {
    if (stoptime.microsecond() == 0) return stoptime;
    return DateTime{stoptime.whole_seconds().micros + 1'000'000};
}

std::string generate_html(const NodePtr& context, PageNotes* notes) {
    std::string page;
    generate_html(context, [&page](std::string_view piece) { page.append(piece); }, notes);
    return page;
}

void generate_html(const NodePtr& context, const std::function<void(std::string_view)>& sink, PageNotes* notes) {
    Map page = log_view_page_map(context, notes);
    add_presentation(page);
    mustache::mustache tmpl(read_template());
    if (!tmpl.is_valid()) throw platform::RuntimeError(std::string(LOG_VIEW_TEMPLATE) + ": " + tmpl.error_message());
    mustache::data view;
    {
        Value whole(std::move(page));
        move_into(whole, view);
    }
    std::string pending;
    size_t nul_replaced = 0;
    tmpl.render(view, [&](const std::string& piece) {
        nul_replaced += platform::append_nul_replaced(pending, piece);
        if (pending.size() >= SINK_PIECE) {
            sink(pending);
            pending.clear();
        }
    });
    if (!tmpl.is_valid()) throw platform::RuntimeError(std::string(LOG_VIEW_TEMPLATE) + ": " + tmpl.error_message());
    if (!pending.empty()) sink(pending);
    if (notes) notes->nul_replaced += nul_replaced;
}

std::filesystem::path log_view_template_path() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&log_view_template_path), &info) == 0 || !info.dli_fname)
        throw platform::OSError("cannot find where the log-view library was loaded from");
    return std::filesystem::path(info.dli_fname).parent_path() / "logview" / "templates" / LOG_VIEW_TEMPLATE;
}

}  // namespace ledgra
