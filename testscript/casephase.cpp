/*
 * Keeps one section of a run: its tag and name, its records, its checkpoints, its common
 * subsections and its steps. The constructor settles the tag, and the tag later decides whether
 * set_args takes a name. set_args makes its checks before its changes, so a refused map changes
 * nothing. Steps go through the list rules of CaseAct, while common subsections are built and
 * found here. The description lives in the extra map and is worked out again each time it is read
 * as a child.
 */
#include "testscript/casephase.hpp"

#include <algorithm>

#include "infra/element_support.hpp"
#include "infra/infra.hpp"
#include "containers/reportinfo.hpp"
#include "platform/datetime.hpp"
#include "testscript/element_lookups.hpp"
#include "testscript/result.hpp"
#include "utils/paramguard.hpp"

namespace ledgra {

LEDGRA_DEFINE_NODE_KIND(CasePhase, "zorvat.ledgra.testscript.casephase", LedgraNode)

namespace {

// `extra` is left out of this list, and `description` is in it although the constructor sets no
// such field: child_value supplies it from the extra map.
const std::vector<std::string>& written_children() {
    static const std::vector<std::string> names = {
        "starttime", "name",    "description", "xref",      "logfile",   "runinfo",      "checkpoints",
        "result",    "stoptime", "runtime",    "lghandlers", "pause",    "sharedstages", "caseacts"};
    return names;
}

}  // namespace

const std::vector<std::string>& CasePhase::common_section_tags() {
    static const std::vector<std::string> tags = {"commonSetup", "commonVerify", "commonCleanup", "commonModify"};
    return tags;
}

const std::vector<std::string>& CasePhase::valid_section_tags() {
    // The lambda runs once, on the first call, and appends the common tags to the three plain
    // ones, so a tag added to common_section_tags is accepted here too.
    static const std::vector<std::string> tags = [] {
        std::vector<std::string> all = {"setup", "cleanup", "section"};
        for (const auto& t : common_section_tags()) all.push_back(t);
        return all;
    }();
    return tags;
}

CasePhase::CasePhase(Value given) {
    const auto& valid = valid_section_tags();
    // The is_text test comes first because an id may be a value of another kind; such an id gives
    // the tag "section" and is still kept as the name.
    bool known = given.is_text() && std::find(valid.begin(), valid.end(), given.as_text()) != valid.end();
    // "commonSetup" becomes both tag and name, while "login" gives the tag "section" and the name
    // "login". The tag is read from `given` before the next line moves it away.
    tag = known ? given.as_text() : "section";
    set("name", std::move(given));
    set("starttime", platform::get_time());
    set_on_first_use("xref", &make_record<XRef>);
    set_on_first_use("logfile", &make_record<LogFile>);
    set_on_first_use("runinfo", &make_record<RunInfo>);
    set("checkpoints", List{});
    set_on_first_use("result", &make_record<Result>);
    set("stoptime", platform::get_time());
    set("runtime", Nil{});
    set("lghandlers", List{});
    set("pause", Nil{});
    set("sharedstages", List{});
    set("caseacts", List{});
    set("extra", Map{});
    // The pointer refers to a static list, so it stays valid for the life of the section and is
    // shared by all sections.
    children_ = &written_children();
}

void CasePhase::set_args(const Map& values) {
    static const ArgsDef def = {
        {"xref", 0, ArgType::Map},       {"logfile", 0, ArgType::Map}, {"runinfo", 0, ArgType::Map},
        {"checkpoint", 0, ArgType::Map}, {"result", 0, ArgType::Map},  {"lghandlers", 0, ArgType::Map},
        {"pause", 0, ArgType::Text},     {"sharedstages", 0, ArgType::Map}, {"extra", 0, ArgType::Map},
        {"description", 0, ArgType::Text},
    };
    ParamGuard::validate(def, values);
    // Only a plain section takes a name, of any kind the report can write
    // as text; the others ignore whatever is sent.
    static const ArgsDef name_def = {{"name", 0, written_as_text()}};
    // For a tag such as "setup" a name of the wrong kind is therefore no error; it is dropped
    // further down.
    if (tag == "section") ParamGuard::validate(name_def, values);
    // The records' maps are checked before anything is kept.
    if (const Value* v = values.find("xref")) XRef::check(v->as_map());
    if (const Value* v = values.find("logfile")) LogFile::check(v->as_map());
    if (const Value* v = values.find("runinfo")) RunInfo::check(v->as_map());
    if (const Value* v = values.find("checkpoint")) Checkpoint::check(v->as_map());
    if (const Value* v = values.find("result")) Result::check(v->as_map());
    // The report writes the section's description from its extra values.
    static const ArgsDef extra_def = {{"description", 0, ArgType::Text}};
    const Value* extra = values.find("extra");
    // The is_map test keeps as_map from being called on an extra that is not a map.
    if (extra && extra->is_map()) ParamGuard::validate(extra_def, extra->as_map());
    check_extra_takes_description(*this, values);
    // Sections are watched by name, where steps are watched by id. The watch is built before the
    // name can change and lasts until the method returns.
    IdWatch watch(*this, [this] { return get("name"); });
    // Setup, cleanup and common sections are found by their fixed name.
    if (const Value* v = values.find("name"); v && tag == "section") set("name", *v);
    if (const Value* v = values.find("xref")) get_node<XRef>("xref")->set_args(v->as_map());
    if (const Value* v = values.find("logfile")) get_node<LogFile>("logfile")->set_args(v->as_map());
    if (const Value* v = values.find("runinfo")) get_node<RunInfo>("runinfo")->set_args(v->as_map());
    // Each call with this key adds one more checkpoint, unlike the records around it, which are
    // updated in place: two calls leave two checkpoints.
    if (const Value* v = values.find("checkpoint")) list("checkpoints").push_back(make_node<Checkpoint>(v->as_map()));
    if (const Value* v = values.find("result")) get_node<Result>("result")->set_args(v->as_map());
    // `lghandlers`, `pause` and `sharedstages` are accepted and ignored:
    // handlers and common subsections arrive through their own requests.
    if (extra) set("extra", *extra);
    // Comes after `extra` so that the description lands in the new map; given both, the
    // `description` key wins over extra["description"]. A value that is not truthy is stored as
    // empty text.
    if (const Value* v = values.find("description"))
        ref("extra").as_map().set("description", v->truthy() ? *v : Value(""));
}

std::shared_ptr<SharedStage> CasePhase::add_sharedstage(const Map& values) {
    static const ArgsDef def = {
        {"variance", 0, ArgType::Text},
        {"name", 1, ArgType::Text},
        {"xref", 0, ArgType::Map},
        {"id", 0, ArgType::Map},
    };
    ParamGuard::validate(def, values);
    auto stage = make_node<SharedStage>();
    const Value& name = values.at("name");
    stage->set("name", name);
    // The name is written both to the stage and to its id attributes, since lookup goes by the id.
    // Both are in place before set_args applies the rest of the values.
    stage->get_node<Id>("id")->ensure_attrs().set("name", name);
    stage->set_args(values);
    // Appended last, so a stage whose values are refused does not enter the list.
    list("sharedstages").push_back(stage);
    return stage;
}

std::shared_ptr<SharedStage> CasePhase::get_sharedstage(const Value& tcid) const {
    return first_with_id<SharedStage>(*this, "sharedstages", tcid, [](const SharedStage& s) { return s.stage_id(); });
}

bool CasePhase::is_last_sharedstage_closed() const { return last_is_stopped(*this, "sharedstages"); }

// A section is not itself a step, so steps added here start at nesting level 1.
std::shared_ptr<CaseAct> CasePhase::add_caseact(const Map& values) { return CaseAct::add_to(*this, values); }

std::shared_ptr<CaseAct> CasePhase::get_caseact(const Value& tsid) const { return CaseAct::find_in(*this, tsid); }

Value CasePhase::description() const { return extra_entry(*this, "description"); }

Value CasePhase::module() const { return extra_entry(*this, "module"); }

Value CasePhase::path() const { return get_node<XRef>("xref")->get("file"); }

// The base method returns a reference, so the computed description needs a place that outlives
// this call. It is kept in a member that the next read of "description" overwrites; copy the value
// if it is needed for longer.
const Value& CasePhase::child_value(std::string_view name) const {
    if (name != "description") return LedgraNode::child_value(name);
    written_description_ = description();
    return written_description_;
}

// A name that is not truthy is shown as empty text. A common cleanup gives
// CasePhase(tag='commonCleanup', name='commonCleanup'), a text that also ends up in log messages,
// so changing its form changes those.
std::string CasePhase::repr() const {
    const Value& name = get("name");
    return "CasePhase(tag='" + tag + "', name='" + (name.truthy() ? platform::text_form(name) : "") + "')";
}

}  // namespace ledgra
