#include "testscript/verdictcore.hpp"

#include "infra/infra.hpp"
#include "platform/datetime.hpp"
#include "platform/errors.hpp"
#include "platform/text_case.hpp"
#include "testscript/element_lookups.hpp"
#include "testscript/result.hpp"
#include "toplevel/decorators.hpp"
#include "utils/paramguard.hpp"

namespace ledgra {

LEDGRA_DEFINE_NODE_KIND(VerdictCore, "zorvat.ledgra.testscript.verdictcore", LedgraNode)

namespace {

// A field of `node` that must hold an element; AttributeError otherwise.
NodePtr required_node(const NodePtr& node, std::string_view field) {
    NodePtr found = node ? node->get_node<LedgraNode>(field) : nullptr;
    if (!found)
        throw platform::AttributeError("'" + (node ? node->_get_type_as_str() : std::string("NoneType")) +
                                       "' object has no attribute '" + std::string(field) + "'");
    return found;
}

}  // namespace

VerdictCore::VerdictCore() {
    set("starttime", platform::get_time());
    // The log position and the cross-reference live in the init-info, which
    // makes both records itself.
    set("initinfo", make_node<InitInfo>());
    set_on_first_use("runinfo", &make_record<RunInfo>);
    set("setup", Nil{});
    set("test", Nil{});
    set("sections", List{});
    set("cleanup", Nil{});
    set_on_first_use("result", &make_record<Result>);
    set("caseverdicthandlers", List{});
    set("stoptime", platform::get_time());
    set("runtime", Nil{});
    set("lghandlers", List{});
    set("pause", Nil{});
    set("vemoextra", Nil{});
    set("extra", Map{});
}

void VerdictCore::set_args(const Map& values) {
    static const ArgsDef def = {
        {"description", 0, ArgType::Text},
        {"fwversion", 0, ArgType::Text},
        {"hwversion", 0, ArgType::Text},
        {"swversion", 0, ArgType::Text},
        {"tstversion", 0, ArgType::Text},
        {"platform", 0, ArgType::Text},
        {"interface", 0, ArgType::Text},
        {"logfile", 0, ArgType::Map},
        {"name", 0, ArgType::Text},
        {"pargs", 0, ArgType::Text},
        {"testee", 0, ArgType::Text},
        {"xref", 0, ArgType::Map},
        {"id", 0, ArgType::Map},
        {"abort", 0, ArgType::Map},
        {"comment", 0, ArgType::Text},
        {"diag", 0, ArgType::Text},
        {"error", 0, ArgType::Map},
        {"customKv", 0, ArgType::Map},
        {"pause", 0, ArgType::Map},
        {"unpause", 0, {ArgType::Int, ArgType::Text}},
        {"result", 0, ArgType::Map},
        {"scriptname", 0, ArgType::Text},
        {"extra", 0, ArgType::Map},
        {"variance", 0, {ArgType::Text, ArgType::Bool}},
    };
    ParamGuard::validate(def, values);
    // The init-info checks its values itself before it keeps any; the
    // records after it, and the script record a script name goes to (a
    // subtest's parent has none), are checked before it keeps them.
    RunInfo::check(values);
    if (const Value* v = values.find("result")) Result::check(v->as_map());
    NodePtr script;
    if (values.contains("scriptname")) {
        InitInfo::check(values);  // its refusal comes first, as its setter gives it
        script = required_node(required_node(get_parent(), "initinfo"), "script");
    }
    IdWatch watch(*this, [this] { return case_id(); });
    // Each container takes the keys it knows from the whole map.
    initinfo()->set_args(values);
    // A start request's own variance marks the test's identifier.
    if (const Value* v = values.find("variance")) initinfo()->id()->set("variance", *v);
    if (RunInfo::takes_any(values)) get_node<RunInfo>("runinfo")->set_args(values);
    if (const Value* v = values.find("result")) get_node<Result>("result")->set_args(v->as_map());
    if (script) script->set("name", values.at("scriptname"));
    if (const Value* v = values.find("extra")) set("extra", *v);
}

void VerdictCore::set_vemoextra(const Map& values) {
    // Every value is upper-cased before one is kept.
    Map upper;
    for (const auto& [key, value] : values) upper.set(key, platform::upper_case_of(value));
    Value& store = ref("vemoextra");
    if (!store.truthy()) store = Map{};
    for (auto& [key, value] : upper) store.as_map().set(key, std::move(value));
}

void VerdictCore::start_logfile(const std::string& filepath) {
    auto record = initinfo()->get_node<LogFile>("logfile");
    Value mode = get_logging_mode();
    record->set("filepath", filepath);
    if (mode == platform::LoggingMode::SingleFile()) record->attrs->set("begin", platform::get_file_size(filepath));
}

std::optional<UnmeasuredLog> VerdictCore::stop_logfile() {
    auto record = initinfo()->get_node<LogFile>("logfile");
    if (get_logging_mode() != platform::LoggingMode::SingleFile()) return std::nullopt;
    // A log that is gone (deleted, rotated, or a path that names nothing)
    // is recorded as not measured, as every other element's is, so that the
    // stop still completes and its client can go on or be ended; the stop
    // request logs why.
    const std::string& path = record->get("filepath").as_text();
    std::string why;
    const int64_t end = log_end(path, &why);
    std::optional<UnmeasuredLog> lost;
    if (!why.empty()) lost = UnmeasuredLog{path, std::move(why)};
    record->attrs->set("size", log_size(end, record->attrs->at("begin")));
    return lost;
}

std::shared_ptr<CasePhase> VerdictCore::add_casephase(const Map& values) {
    static const ArgsDef def = {
        {"sectionid", 1, ArgType::Text},
        {"name", 0, ArgType::Text},
        {"xref", 0, ArgType::Map},
        {"id", 0, ArgType::Map},
    };
    ParamGuard::validate(def, values);
    auto section = make_node<CasePhase>(values.at("sectionid"));
    section->set_args(values);
    list("sections").push_back(section);
    return section;
}

std::shared_ptr<CasePhase> VerdictCore::get_casephase(const Value& id) const {
    return first_with_id<CasePhase>(*this, "sections", id, [](const CasePhase& s) { return s.get("name"); });
}

bool VerdictCore::is_last_casephase_closed() const { return last_is_stopped(*this, "sections"); }

NodePtr VerdictCore::get_infrahandler(std::string_view kind, const Value& name) const {
    Value self = std::const_pointer_cast<platform::Object>(weak_from_this().lock());
    return log_it("get_infrahandler", {self, std::string(kind), name},
                  [&] { return infrahandler_of_kind(kind, name); });
}

NodePtr VerdictCore::infrahandler_of_kind(std::string_view kind, const Value& name) const {
    return kind == "caseverdictHandler" ? find_infrahandler("caseverdicthandlers", name) : nullptr;
}

NodePtr VerdictCore::find_infrahandler(std::string_view field, const Value& name) const {
    return first_in<LedgraNode>(*this, field, [&](const LedgraNode& h) {
        const Value* own = h.find("name");
        return own && *own == name;
    });
}

const Value& VerdictCore::case_id_in_place() const {
    static const FieldName INITINFO("initinfo");
    static const FieldName ID("id");
    const auto& info = *element_of<InitInfo>(get(INITINFO));
    return element_of<Id>(info.get(ID))->attrs->at("name");
}

Value VerdictCore::name() const { return initinfo()->get("name"); }

Value VerdictCore::description() const { return initinfo()->get("description"); }

Value VerdictCore::path() const { return initinfo()->get_node<XRef>("xref")->get("file"); }

}  // namespace ledgra
