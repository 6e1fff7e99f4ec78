/*
 * Builds test steps, changes them from maps of values, and keeps them in the `caseacts` list of
 * whatever node holds them. add_to checks the map and the depth, makes the step, fills it through
 * set_args and appends it last; add_caseact is that same call with the step itself as the holder.
 * set_args works in two halves, first the checks and then the changes, and a new key needs its
 * place in both. find_in looks a step up again by its id.
 */
#include "testscript/caseact.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "infra/infra.hpp"
#include "containers/reportinfo.hpp"
#include "platform/datetime.hpp"
#include "platform/errors.hpp"
#include "testscript/element_lookups.hpp"
#include "testscript/result.hpp"
#include "utils/paramguard.hpp"

namespace ledgra {

LEDGRA_DEFINE_NODE_KIND(CaseAct, "zorvat.ledgra.testscript.caseact", LedgraNode)

const std::vector<std::string>& CaseAct::valid_section_tags() {
    static const std::vector<std::string> tags = {"step"};
    return tags;
}

CaseAct::CaseAct(std::string given) {
    const auto& valid = valid_section_tags();
    // `given` is copied here and moved into the name below, so the order matters: "login" gives
    // the tag "step" and the name "login".
    tag = std::find(valid.begin(), valid.end(), given) != valid.end() ? given : "step";
    // The name comes first in the child order.
    set("name", std::move(given));
    set("id", "step1");
    set("index", "0");
    set("description", "");
    set("continue_", false);
    set("starttime", platform::get_time());
    // set_args fetches these four records with get_node and uses them without a null test, so each
    // name must be registered here with its own record type.
    set_on_first_use("xref", &make_record<XRef>);
    set_on_first_use("logfile", &make_record<LogFile>);
    set_on_first_use("runinfo", &make_record<RunInfo>);
    set_on_first_use("result", &make_record<Result>);
    set("stoptime", platform::get_time());
    set("runtime", Nil{});
    set("extra", Map{});
    set("caseacts", List{});
}

void CaseAct::set_args(const Map& values) {
    static const ArgsDef def = {
        {"xref", 0, ArgType::Map},    {"id", 0, ArgType::Text},      {"name", 0, ArgType::Text},
        {"index", 0, ArgType::Text},  {"continue_", 0, ArgType::Bool}, {"logfile", 0, ArgType::Map},
        {"runinfo", 0, ArgType::Map}, {"result", 0, ArgType::Map},   {"extra", 0, ArgType::Map},
        {"description", 0, ArgType::Text},
    };
    ParamGuard::validate(def, values);
    // The records' maps are checked before anything is kept.
    if (const Value* v = values.find("xref")) XRef::check(v->as_map());
    if (const Value* v = values.find("logfile")) LogFile::check(v->as_map());
    if (const Value* v = values.find("runinfo")) RunInfo::check(v->as_map());
    if (const Value* v = values.find("result")) Result::check(v->as_map());
    // A cross-reference file goes into the extra map held now: reading it as
    // a map refuses an extra of none before anything is kept.
    const Value* xref = values.find("xref");
    if (xref && xref->as_map().contains("file")) (void)get("extra").as_map();
    check_extra_takes_description(*this, values);
    // Built before the first change and alive until the method returns, so it spans every change
    // to the id made below.
    IdWatch watch(*this, [this] { return get("id"); });
    if (const Value* v = values.find("id")) set("id", *v);
    // A name also overwrites the `description` field, while the `description` key goes into the
    // extra map. With name "ping" and description "check link", the field holds "ping" and
    // extra["description"] holds "check link".
    if (const Value* v = values.find("name")) {
        set("name", *v);
        set("description", *v);
    }
    if (const Value* v = values.find("index")) set("index", *v);
    if (const Value* v = values.find("continue_")) set("continue_", *v);
    if (const Value* v = values.find("xref")) {
        const Map& xref = v->as_map();
        get_node<XRef>("xref")->set_args(xref);
        // Readers of the step take the cross-reference file from "line".
        if (const Value* file = xref.find("file")) ref("extra").as_map().set("line", *file);
    }
    if (const Value* v = values.find("logfile")) get_node<LogFile>("logfile")->set_args(v->as_map());
    if (const Value* v = values.find("runinfo")) get_node<RunInfo>("runinfo")->set_args(v->as_map());
    if (const Value* v = values.find("result")) get_node<Result>("result")->set_args(v->as_map());
    if (const Value* v = values.find("extra")) set("extra", *v);
    // Must follow the `extra` step, which replaces the whole map and would drop a description
    // stored earlier. A value that is not truthy is stored as empty text.
    if (const Value* v = values.find("description"))
        ref("extra").as_map().set("description", v->truthy() ? *v : Value(""));
}

std::shared_ptr<CaseAct> CaseAct::add_to(LedgraNode& holder, const Map& values) {
    static const ArgsDef def = {
        {"id", 1, ArgType::Text},
        {"name", 1, ArgType::Text},
    };
    ParamGuard::validate(def, values);
    // The cast gives null when the holder is not a step, for example a section, and the new step
    // is then level 1.
    const auto* outer = element_cast<CaseAct>(&holder);
    int nesting = outer ? outer->nesting_ + 1 : 1;
    // Under a step at level 89 the new one gets 90 and is accepted; under one at level 90 it would
    // get 91 and is refused before anything is made.
    if (nesting > MAX_NESTING)
        throw platform::ValueError(fmt::format("steps nest at most {} deep: step {} is not started", MAX_NESTING,
                                               platform::quoted_form(values.at("id"))));
    auto step = make_node<CaseAct>();
    step->nesting_ = nesting;
    // Filled before it is appended: if set_args throws, the holder's list is unchanged.
    step->set_args(values);
    holder.list("caseacts").push_back(step);
    return step;
}

std::shared_ptr<CaseAct> CaseAct::find_in(const LedgraNode& holder, const Value& id) {
    return first_with_id<CaseAct>(holder, "caseacts", id, [](const CaseAct& s) { return s.get("id"); });
}

std::shared_ptr<CaseAct> CaseAct::add_caseact(const Map& values) { return add_to(*this, values); }

std::shared_ptr<CaseAct> CaseAct::get_caseact(const Value& id) const { return find_in(*this, id); }

}  // namespace ledgra
