/*
 * Records one common subsection with its identity, times, run-info, result and case acts. The
 * constructor fills in the defaults and leaves the cross-reference, log, run-info and result
 * records to be made on first use. set_args() validates the outer map, checks the inner maps and
 * only then passes each part to the record that keeps it. Adding and finding case acts is left to
 * CaseAct, while path() and module() read back what the cross-reference and the extra map hold.
 */
#include "testscript/sharedstage.hpp"

#include "infra/element_support.hpp"
#include "infra/infra.hpp"
#include "containers/reportinfo.hpp"
#include "platform/datetime.hpp"
#include "testscript/element_lookups.hpp"
#include "testscript/result.hpp"
#include "utils/paramguard.hpp"

namespace ledgra {

LEDGRA_DEFINE_NODE_KIND(SharedStage, "zorvat.ledgra.testscript.sharedstage", LedgraNode)

const std::vector<std::string>& SharedStage::valid_parents() {
    static const std::vector<std::string> tags = {"commonSetup", "commonModify", "commonVerify", "commonCleanup"};
    return tags;
}

SharedStage::SharedStage(std::string tag_name) {
    tag = std::move(tag_name);
    set("starttime", platform::get_time());
    set_on_first_use("xref", &make_record<XRef>);
    set("id", make_node<Id>());
    set("name", "");
    set("description", "");
    set_on_first_use("logfile", &make_record<LogFile>);
    set_on_first_use("runinfo", &make_record<RunInfo>);
    set_on_first_use("result", &make_record<Result>);
    // Until it is stopped, the run time is the span of the two readings.
    stamp_stop_and_runtime(*this);
    set("caseacts", List{});
    set("extra", Map{});
}

Value SharedStage::stage_id() const {
    auto id = get_node<Id>("id");
    // A missing record, attribute map or name each ends in none, so asking for the id of an
    // unnamed stage does not throw.
    const Value* name = id && id->attrs ? id->attrs->find("name") : nullptr;
    return name ? *name : Value();
}

void SharedStage::set_args(const Map& values) {
    // Keys without a step of their own below, such as "diag" or "pause", can only be kept by the
    // run-info.
    static const ArgsDef def = {
        {"logfile", 0, ArgType::Map},  {"name", 0, ArgType::Text},  {"description", 0, ArgType::Text},
        {"xref", 0, ArgType::Map},     {"id", 0, ArgType::Map},     {"abort", 0, ArgType::Map},
        {"comment", 0, ArgType::Text}, {"diag", 0, ArgType::Text},  {"error", 0, ArgType::Map},
        {"customkv", 0, ArgType::Map}, {"pause", 0, ArgType::Map},  {"unpause", 0, {ArgType::Int, ArgType::Text}},
        {"extra", 0, ArgType::Map},    {"result", 0, ArgType::Map},
    };
    ParamGuard::validate(def, values);
    // The records' maps are checked before anything is kept.
    if (const Value* v = values.find("logfile")) LogFile::check(v->as_map());
    // as_map() refuses a none, so {"name": "a", "xref": none} stops here, before the name is
    // stored.
    if (const Value* v = values.find("xref")) XRef::check(v->as_map());
    RunInfo::check(values);
    if (const Value* v = values.find("id")) Id::check(v->as_map());
    // The result needs its "value": {"result": {"mode": "auto"}} is refused here although "result"
    // itself is optional.
    if (const Value* v = values.find("result")) Result::check(v->as_map());
    // Created before the setters, while stage_id() still gives the old id, and destroyed at the
    // end of the call, when the new one is in place.
    IdWatch watch(*this, [this] { return stage_id(); });
    if (const Value* v = values.find("logfile")) get_node<LogFile>("logfile")->set_args(v->as_map());
    if (const Value* v = values.find("name")) set("name", *v);
    // A none is stored as "", whereas the name above is kept as given.
    if (const Value* v = values.find("description")) set("description", v->truthy() ? *v : Value(""));
    if (const Value* v = values.find("xref")) get_node<XRef>("xref")->set_args(v->as_map());
    // The run-info takes the keys it knows from the whole map.
    if (RunInfo::takes_any(values)) get_node<RunInfo>("runinfo")->set_args(values);
    if (const Value* v = values.find("id")) get_node<Id>("id")->set_args(v->as_map());
    if (const Value* v = values.find("result")) get_node<Result>("result")->set_args(v->as_map());
    // Replaces the whole map, so an entry such as "module" is lost unless it is sent again.
    if (const Value* v = values.find("extra")) set("extra", *v);
}

std::shared_ptr<CaseAct> SharedStage::add_caseact(const Map& values) { return CaseAct::add_to(*this, values); }

std::shared_ptr<CaseAct> SharedStage::get_caseact(const Value& tsid) const { return CaseAct::find_in(*this, tsid); }

Value SharedStage::path() const { return get_node<XRef>("xref")->get("file"); }

Value SharedStage::module() const { return extra_entry(*this, "module"); }

std::string SharedStage::repr() const {
    return "SubSection(id='" + platform::text_form(get_node<Id>("id")->attrs->at("name")) + "', name='" +
           platform::text_form(get("name")) + "')";
}

}  // namespace ledgra
