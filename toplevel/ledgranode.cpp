#include "toplevel/ledgranode.hpp"

#include <mutex>
#include <unordered_set>

#include "platform/datetime.hpp"
#include "platform/errors.hpp"
#include "toplevel/id_index.hpp"

namespace ledgra {

namespace {

// Field names are few and repeat across hundreds of thousands of elements:
// each element stores a pointer to one shared copy.
const std::string* intern(std::string_view name) {
    static std::mutex mutex;
    static std::unordered_set<std::string> names;
    std::lock_guard lock(mutex);
    return &*names.emplace(name).first;
}

}  // namespace

std::string NodeKind::full_name() const { return std::string(module) + "." + name; }

const NodeKind& LedgraNode::static_kind() {
    static const NodeKind k{"LedgraNode", "zorvat.ledgra.toplevel.ledgranode", nullptr};
    return k;
}

Map& LedgraNode::ensure_attrs() {
    if (!attrs) attrs.emplace();
    return *attrs;
}

// ---- field store ----

const Value* LedgraNode::find(std::string_view name) const {
    for (const auto& f : fields_)
        if (*f.name == name) return &f.value;
    return nullptr;
}

Value* LedgraNode::find(std::string_view name) {
    for (auto& f : fields_)
        if (*f.name == name) return &f.value;
    return nullptr;
}

bool LedgraNode::has(std::string_view name) const { return find(name) != nullptr; }

const Value& LedgraNode::get(std::string_view name) const {
    if (const Value* v = find(name)) return *v;
    throw platform::AttributeError("'" + _get_type_as_str() + "' object has no attribute '" + std::string(name) + "'");
}

Value& LedgraNode::ref(std::string_view name) {
    if (Value* v = find(name)) return *v;
    throw platform::AttributeError("'" + _get_type_as_str() + "' object has no attribute '" + std::string(name) + "'");
}

void LedgraNode::set(std::string_view name, Value value) {
    if (Value* v = find(name)) {
        *v = std::move(value);
        return;
    }
    fields_.push_back(Field{intern(name), std::move(value)});
}

List& LedgraNode::list(std::string_view name) { return ref(name).as_list(); }

// ---- look-up by id ----

struct LedgraNode::IdIndexes {
    std::vector<std::pair<const std::string*, IdIndex>> by_list;  // interned list name
};

LedgraNode::LedgraNode() = default;
LedgraNode::~LedgraNode() = default;

IdIndex& LedgraNode::id_index(std::string_view name) const {
    if (!id_indexes_) id_indexes_ = std::make_unique<IdIndexes>();
    for (auto& [list_name, index] : id_indexes_->by_list)
        if (*list_name == name) return index;
    return id_indexes_->by_list.emplace_back(intern(name), IdIndex()).second;
}

// ---- parent, flags, time ----

void LedgraNode::set_parent(const NodePtr& parent) { parent_ = parent; }

NodePtr LedgraNode::get_parent() const { return parent_.lock(); }

void LedgraNode::start() {
    if (Value* st = find("starttime")) *st = platform::get_time().whole_seconds();
    isstarted_ = true;
}

void LedgraNode::stop() {
    if (Value* sp = find("stoptime")) {
        *sp = platform::get_time();
        if (has("runtime")) {
            const Value& st = get("starttime");
            if (!st.is_datetime()) {
                throw platform::TypeError("unsupported operand type(s) for -: 'datetime' and '" +
                                          std::string(st.kind_name()) + "'");
            }
            DateTime stop_whole = find("stoptime")->as_datetime().whole_seconds();
            set("runtime", stop_whole - st.as_datetime().whole_seconds());
        }
    }
    isstopped_ = true;
}

// ---- log file ----

Value LedgraNode::get_logging_mode() const {
    const LedgraNode* node = this;
    NodePtr hold;  // keeps the walked ancestor alive
    while (node) {
        if (const Value* mode = node->find("_logging")) return *mode;
        hold = node->get_parent();
        node = hold.get();
    }
    return platform::LoggingMode::SingleFile();
}

NodePtr LedgraNode::get_logfile() const {
    if (const Value* lf = find("logfile")) return lf->node_as<LedgraNode>();
    if (auto info = get_node<LedgraNode>("initinfo")) return info->get_node<LedgraNode>("logfile");
    return nullptr;
}

std::string LedgraNode::get_logfilepath() const {
    NodePtr lf = get_logfile();
    if (!lf) return "";
    const Value* path = lf->find("filepath");
    return path && path->is_text() ? path->as_text() : "";
}

void LedgraNode::start_logfile(const std::string& filepath) {
    NodePtr lf = get_logfile();
    if (!lf) return;
    lf->set("filepath", filepath);
    int64_t begin = 0;
    try {
        begin = platform::get_file_size(filepath);
    } catch (const std::exception&) {
        begin = 0;
    }
    lf->ensure_attrs().set("begin", begin);
}

int64_t whole_number(const Value& v) {
    if (v.is_int() || v.is_bool()) return v.as_int();
    if (!v.is_text()) {
        throw platform::TypeError("int() argument must be a string or a number, not '" +
                                  std::string(v.kind_name()) + "'");
    }
    // Blanks around the digits are accepted, as a client's int() would.
    const std::string& s = v.as_text();
    size_t first = s.find_first_not_of(" \t\n\r");
    size_t last = s.find_last_not_of(" \t\n\r");
    std::string digits = first == std::string::npos ? "" : s.substr(first, last - first + 1);
    size_t pos = 0;
    int64_t n = 0;
    try {
        n = std::stoll(digits, &pos);
    } catch (const std::exception&) {
        pos = std::string::npos;
    }
    if (digits.empty() || pos != digits.size())
        throw platform::ValueError("invalid literal for int() with base 10: " + platform::quote_text(s));
    return n;
}

void LedgraNode::stop_logfile() {
    NodePtr lf = get_logfile();
    if (!lf) return;
    const Value* path = lf->find("filepath");
    int64_t size = -1;
    try {
        size = platform::get_file_size(path && path->is_text() ? path->as_text() : std::string());
    } catch (const std::exception&) {
        size = -1;
    }
    if (!lf->attrs) throw platform::KeyError("begin");
    int64_t begin = whole_number(lf->attrs->at("begin"));
    lf->attrs->set("size", size - begin);
}

// ---- names ----

std::string LedgraNode::_get_type_as_str() const {
    const NodeKind& k = kind();
    if (k.name == nullptr || *k.name == '\0') return "UnkownLedgraNode";
    return k.name;
}

bool LedgraNode::less_than(const LedgraNode& other) const {
    const Value* a = find("starttime");
    const Value* b = other.find("starttime");
    if (!a || !b) throw platform::AttributeError("starttime");
    if (!a->is_datetime() || !b->is_datetime())
        throw platform::TypeError("'<' not supported between these start times");
    return a->as_datetime() < b->as_datetime();
}

// ---- XML ----

std::vector<std::string_view> LedgraNode::get_children() const {
    std::vector<std::string_view> names;
    if (children_) {
        names.reserve(children_->size());
        for (const auto& n : *children_) names.emplace_back(n);
        return names;
    }
    names.reserve(fields_.size());
    for (const auto& f : fields_) names.emplace_back(*f.name);
    return names;
}

Map LedgraNode::get_unicode_attrs() const {
    Map out;
    const auto& a = get_attrs();
    if (!a) return out;
    for (const auto& [k, v] : *a) out.set(k, platform::text_form(v));
    return out;
}

void LedgraNode::generate_dom(platform::XmlNode parent) {
    Map attributes = get_unicode_attrs();
    platform::XmlNode node = parent.append_child(get_tag().c_str());
    for (const auto& [k, v] : attributes) node.append_attribute(k.c_str()).set_value(v.as_text().c_str());
    for (std::string_view name : get_children()) {
        const Value& value = child_value(name);
        if (value.is_nil()) continue;
        if (value.is_node()) {
            if (auto child = value.node_as<LedgraNode>()) {
                child->generate_dom(node);
                continue;
            }
        }
        if (value.is_list()) {
            // Copy: a child's serialisation must not invalidate the iteration.
            List items = value.as_list();
            for (const Value& item : items) {
                if (auto child = item.node_as<LedgraNode>()) {
                    child->generate_dom(node);
                } else if (item.is_text()) {
                    generate_simple_elt_dom(node, item.as_text());
                }
            }
            continue;
        }
        generate_simple_elt_dom(node, name);
    }
}

std::string simple_child_text(const Value& value, std::string_view date_format) {
    using K = Value::Kind;
    switch (value.kind()) {
        case K::Bool: return value.as_bool() ? "1" : "0";
        case K::Text: return value.as_text();
        case K::Int: return std::to_string(value.as_int());
        case K::Double: return platform::double_text(value.as_double());
        case K::DateTime: return platform::format_datetime(value.as_datetime(), date_format);
        case K::Duration: return platform::format_timedelta(value.as_duration());
        case K::Nil: return "";
        default: return platform::text_form(value);
    }
}

platform::XmlNode LedgraNode::generate_simple_elt_dom(platform::XmlNode parent, std::string_view child) {
    std::string name(child);
    std::string text = simple_child_text(child_value(name), date_format());
    platform::XmlNode node = parent.append_child(name.c_str());
    if (!text.empty()) node.text().set(text.c_str());
    return node;
}

}  // namespace ledgra
