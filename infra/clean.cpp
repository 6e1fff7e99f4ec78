/*
 * Builds the clean section of a testsuite with its init-info, run-info and result nodes already in
 * place, so its getters find them from construction on.
 */
#include "infra/clean.hpp"

#include "infra/element_support.hpp"
#include "utils/paramguard.hpp"

namespace ledgra {

LEDGRA_DEFINE_NODE_KIND(CleanInit, "zorvat.ledgra.clean", LedgraNode)
LEDGRA_DEFINE_NODE_KIND(Clean, "zorvat.ledgra.clean", LedgraNode)

CleanInit::CleanInit(const Map&) {
    tag = "initinfo";
    set("pargs", "");
    set("script", make_node<Script>());
}

void CleanInit::set_args(const Map& args) {
    static const ArgsDef def = {
        {"script", 0, ArgType::Text},
        {"pargs", 0, ArgType::Text},
    };
    set_from_table(*this, def, args);
}

Clean::Clean(std::string tag_name) {
    tag = std::move(tag_name);
    set("starttime", platform::get_time());
    // Reads `starttime` back from the node to work out the run time, so that field must be set
    // first.
    stamp_stop_and_runtime(*this);
    set("initinfo", make_node<CleanInit>());
    set("runinfo", make_node<RunInfo>());
    set("result", make_node<Result>());
}

}  // namespace ledgra
