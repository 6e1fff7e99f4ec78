/*
 * Builds the handler elements of the report. A script handler starts with a nil run-info and takes
 * its name and condition later, through its setter; an infrastructure section takes its kind and
 * name in the constructor and gets its run-info and init-info nodes at once.
 */
#include "infra/handlers.hpp"

#include "infra/element_support.hpp"
#include "platform/datetime.hpp"
#include "utils/paramguard.hpp"

namespace ledgra {

LEDGRA_DEFINE_NODE_KIND(LgHandler, "zorvat.ledgra.handlers", LedgraNode)
LEDGRA_DEFINE_NODE_KIND(InfraHandlerInitInfo, "zorvat.ledgra.handlers", LedgraNode)
LEDGRA_DEFINE_NODE_KIND(InfraHandlerSection, "zorvat.ledgra.handlers", LedgraNode)

// ---- LgHandler ----

LgHandler::LgHandler(std::string tag_name) {
    tag = tag_name.empty() ? "lghandler" : std::move(tag_name);
    set("starttime", platform::get_time());
    set("name", "");
    set("condition", "");
    set("runinfo", Nil{});
    stamp_stop_and_runtime(*this);
}

// A map with only `condition` leaves the earlier `name` in place.
void LgHandler::set_args(const Map& args) {
    static const ArgsDef def = {
        {"name", 0, ArgType::Text},
        {"condition", 0, ArgType::Text},
    };
    set_from_table(*this, def, args);
}

// ---- InfraHandlerInitInfo ----

InfraHandlerInitInfo::InfraHandlerInitInfo(std::string) {
    tag = "initinfo";
    set("logfile", make_node<LogFile>());
}

// ---- InfraHandlerSection ----

const std::vector<std::string>& InfraHandlerSection::kinds() {
    static const std::vector<std::string> k = {
        "setupHandler",   "prerunHandler",      "postrunHandler",      "reportHandler",      "pretestHandler",
        "posttestHandler", "pretestcaseHandler", "posttestcaseHandler", "caseverdictHandler",
    };
    return k;
}

InfraHandlerSection::InfraHandlerSection(std::string kind, Value name) {
    // Any non-empty `kind` becomes the tag as given; it is not compared with kinds().
    tag = kind.empty() ? "infrahandler" : std::move(kind);
    set("name", name.truthy() ? std::move(name) : Value("noname"));
    set("starttime", platform::get_time());
    set("error", Nil{});
    // Must follow `starttime`, which is subtracted from the new `stoptime`.
    stamp_stop_and_runtime(*this);
    set("runinfo", make_node<RunInfo>());
    set("initinfo", make_node<InfraHandlerInitInfo>());
}

// The name goes through its text form because the constructor keeps any true value, a number
// included, without turning it into a text.
std::string InfraHandlerSection::repr() const {
    return "InfraHandlerSection(tag='" + tag + "', name='" + platform::text_form(get("name")) + "')";
}

}  // namespace ledgra
