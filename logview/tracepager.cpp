#include "logview/tracepager.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <vector>

#include <kainjow/mustache.hpp>

#include "logview/log_excerpt.hpp"
#include "logview/log_file.hpp"
#include "platform/byte_scan.hpp"
#include "platform/datetime.hpp"
#include "platform/errors.hpp"
#include "platform/text_case.hpp"
#include "platform/utf8.hpp"

namespace ledgra {

namespace {

namespace mustache = kainjow::mustache;
using platform::ResultValue;

// Element fields this deep below `context`, `initinfo` and a section's
// `data` reach the template; lists of elements never do (they would copy
// the whole tree).
constexpr int ELEMENT_DEPTH = 2;
// The page is written in pieces this large: larger writes copy markedly
// slower into the page cache (a 1 MiB write took 8x as long per byte).
constexpr size_t SINK_PIECE = 64 * 1024;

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

// A log offset as the page reads it: as the stop reads it, a whole number,
// a truth value as 1 or 0, or the text of a whole number (which the record
// also accepts); anything else fails the page.
int64_t offset_of(const Map& attrs, std::string_view key) { return whole_number(attrs.at(key)); }

Value result_word(const LedgraNode& element) { return required_node(element, "result")->get("value"); }

// How the excerpts enter the page map: read whole, or, when `stretches` is
// given, only found there (the page map's `logs.data` left nil), to be
// copied from their log files as the page is written.
struct ExcerptReading {
    PageNotes* notes = nullptr;
    std::vector<LogStretch>* stretches = nullptr;
};

// Counts the broken UTF-8 of the excerpt at `begin` of `path` in the notes.
void note_repairs(PageNotes* notes, const std::string& path, int64_t begin, size_t replaced) {
    if (!notes || !replaced) return;
    if (notes->replaced == 0) notes->first_repaired = path + " from byte " + std::to_string(begin);
    notes->replaced += replaced;
}

Map section_entry(const NodePtr& section, const ExcerptReading& reading) {
    NodePtr record = required_node(*section, "logfile");
    static const Map no_attrs;
    const Map& attrs = record->attrs ? *record->attrs : no_attrs;
    int64_t begin = offset_of(attrs, "begin");
    int64_t size = offset_of(attrs, "size");
    std::string path = section->get_logfilepath();
    Map logs;
    if (reading.stretches) {
        LogStretch stretch = find_log_stretch(path, begin, size);
        logs = Map{{"data", Value()}, {"height", excerpt_height_of_lines(stretch.line_feeds)}};
        reading.stretches->push_back(std::move(stretch));
    } else {
        LogExcerpt excerpt = read_log_excerpt(path, begin, size);
        note_repairs(reading.notes, path, begin, excerpt.replaced);
        int64_t height = excerpt_height(excerpt.text);
        logs = Map{{"data", Value(std::move(excerpt.text))}, {"height", height}};
    }
    return Map{{"data", Value(section)}, {"result", result_word(*section)}, {"logs", std::move(logs)}};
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

Map case_entry(const NodePtr& element, const ExcerptReading& reading) {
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
            sections.push_back(section_entry(section, reading));
        }
    }
    return entry;
}

Map script_entry(const NodePtr& script, const ExcerptReading& reading) {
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
            cases.push_back(case_entry(element, reading));
        }
    }
    return entry;
}

// ---- template data ----
//
// How values print on the page: texts as they are, numbers in their text
// form, date-times as "2024-03-05 14:07:09" (".ffffff" only when there is a
// fraction), durations as "H:MM:SS" ("N days, " before and ".ffffff" after
// when needed), truth values as True and False, nil as nothing (a template
// tests it with {{^name}}), an element as a map of its tag, attributes and
// fields. The engine shows a truth value it is handed as nothing, so only
// the page's own switches (`page_switch`) are handed over as truth values.

mustache::data scalar_view(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Nil: return mustache::data(false);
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

// The truth values add_presentation gives the template to test
// ({{#attention}}), never to show. Every other truth value on the page is a
// value of the run, shown as its text form.
bool page_switch(std::string_view key) { return key == "attention"; }

// The template data copies whatever it is handed, so the page map is moved
// into it in place, top down: each text is held once, not once per level.
void move_into(Value& v, mustache::data& out) {
    switch (v.kind()) {
        case Value::Kind::Map:
            out = mustache::data(mustache::data::type::object);
            for (auto& [key, item] : v.as_map()) {
                if (item.is_bool() && page_switch(key)) {
                    out.set(key, mustache::data(item.as_bool()));
                    continue;
                }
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
            v = Value();  // the text is now held by the template data alone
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
    page.set("overall_class", result_class(platform::lower_case(page.at("overall_result").as_text())));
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

Map page_map(const NodePtr& context, const ExcerptReading& reading) {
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
        scripts.push_back(script_entry(script, reading));
    }

    const Value& runtime = taskrun->get("runtime");
    DateTime stoptime = taskrun->get("stoptime").as_datetime();
    page.set("context", Value(context));
    page.set("runtime", runtime.is_duration() ? platform::format_duration_text(runtime.as_duration())
                                              : platform::text_form(runtime));
    page.set("date", platform::format_datetime(stoptime, "%Y-%m-%d"));
    page.set("overall_result", platform::upper_case(get_overall_result(*summary).text()));
    page.set("total_pass", summary->counter_int("passed") + summary->counter_int("passx"));
    page.set("total_fail", summary->counter_int("failed") + summary->counter_int("errored") +
                               summary->counter_int("aborted") + summary->counter_int("blocked"));
    page.set("end_time", log_view_end_time(stoptime));
    return page;
}

// Sends what the page rendering hands over on to the sink in pieces of
// about SINK_PIECE bytes, and copies each excerpt from its log file,
// escaped as `{{ }}` would escape it, when the template reaches it.
class PageWriter {
public:
    PageWriter(const std::function<void(std::string_view)>& sink, PageNotes* notes) : sink_(sink), notes_(notes) {}

    // A NUL character in the page's own texts (a client's), which a browser
    // would drop, is written as U+FFFD and counted; excerpts are copied as
    // their log holds them.
    void add(std::string_view text) {
        size_t nuls = platform::append_nul_replaced(pending_, text);
        if (notes_) notes_->nul_replaced += nuls;
        if (pending_.size() >= SINK_PIECE) flush();
    }
    void add_excerpt(const LogStretch& stretch) {
        size_t replaced = copy_log_stretch(stretch, [this](std::string_view text) {
            append_html_escaped(pending_, text);
            if (pending_.size() >= SINK_PIECE) flush();
        });
        note_repairs(notes_, stretch.path, stretch.begin, replaced);
    }
    void flush() {
        if (!pending_.empty()) sink_(pending_);
        pending_.clear();
    }

private:
    // The escape of the template engine's `{{ }}`, appended without a copy of the text.
    static void append_html_escaped(std::string& out, std::string_view text) {
        using namespace platform::byte_scan;
        // Whether eight bytes hold one to escape: '"', or '&' or '\'' (0x26 and
        // 0x27 with the lowest bit set), or '<' or '>' (0x3C and 0x3E with the
        // second bit set).
        auto has_special = [](uint64_t w) {
            return has_byte(w, '"') | has_byte(w | ONES, '\'') | has_byte(w | (ONES * 2), '>');
        };
        size_t plain = 0;
        for (size_t i = 0; i < text.size();) {
            // Thirty-two, then eight bytes at a time over runs of plain text,
            // then the eight bytes that hold one to escape byte by byte.
            while (i + 32 <= text.size() && !(has_special(word_at(text, i)) | has_special(word_at(text, i + 8)) |
                                              has_special(word_at(text, i + 16)) | has_special(word_at(text, i + 24))))
                i += 32;
            while (i + 8 <= text.size() && !has_special(word_at(text, i))) i += 8;
            for (size_t stop = std::min(text.size(), i + 8); i < stop; ++i) {
                std::string_view entity;
                switch (text[i]) {
                    case '&': entity = "&amp;"; break;
                    case '<': entity = "&lt;"; break;
                    case '>': entity = "&gt;"; break;
                    case '"': entity = "&quot;"; break;
                    case '\'': entity = "&apos;"; break;
                    default: continue;
                }
                out.append(text.substr(plain, i - plain));
                out.append(entity);
                plain = i + 1;
            }
        }
        out.append(text.substr(plain));
    }

    const std::function<void(std::string_view)>& sink_;
    PageNotes* notes_;
    std::string pending_;
};

// The template data under `key` of an object, to be changed in place.
mustache::data& member(mustache::data& object, const std::string& key) {
    return const_cast<mustache::data&>(*object.get(key));
}

// Each section's `logs.data` becomes a lambda that copies its stretch into
// the page: the engine hands over the page up to the lambda's place before
// it calls it. The sections come in the order their stretches were found.
void attach_excerpts(mustache::data& view, const std::vector<LogStretch>& stretches, PageWriter& writer) {
    size_t next = 0;
    for (const mustache::data& script : member(view, "testscripts").list_value())
        for (const mustache::data& entry : member(const_cast<mustache::data&>(script), "testcases").list_value())
            for (const mustache::data& section : member(const_cast<mustache::data&>(entry), "sections").list_value()) {
                const LogStretch* stretch = &stretches.at(next++);
                member(const_cast<mustache::data&>(section), "logs")
                    .set("data", mustache::lambda([&writer, stretch](const std::string&) {
                             writer.add_excerpt(*stretch);
                             return std::string();
                         }));
            }
}

}  // namespace

Map log_view_page_map(const NodePtr& context, PageNotes* notes) { return page_map(context, {notes, nullptr}); }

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
    std::vector<LogStretch> stretches;
    Map page = page_map(context, {notes, &stretches});
    log_file::after_measuring();
    add_presentation(page);
    mustache::mustache tmpl(read_template());
    if (!tmpl.is_valid()) throw platform::RuntimeError(std::string(LOG_VIEW_TEMPLATE) + ": " + tmpl.error_message());
    mustache::data view;
    {
        Value whole(std::move(page));
        move_into(whole, view);
    }
    PageWriter writer(sink, notes);
    attach_excerpts(view, stretches, writer);
    tmpl.render(view, [&writer](const std::string& piece) { writer.add(piece); });
    if (!tmpl.is_valid()) throw platform::RuntimeError(std::string(LOG_VIEW_TEMPLATE) + ": " + tmpl.error_message());
    writer.flush();
}

std::filesystem::path log_view_template_path() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&log_view_template_path), &info) == 0 || !info.dli_fname)
        throw platform::OSError("cannot find where the log-view library was loaded from");
    return std::filesystem::path(info.dli_fname).parent_path() / "logview" / "templates" / LOG_VIEW_TEMPLATE;
}

}  // namespace ledgra
