/*
 * Keeps two limits as fields, with defaults at construction and table-driven changes afterwards.
 */
#include "tsinitinfo/params/capbound.hpp"

#include "infra/element_support.hpp"

namespace ledgra {

LEDGRA_DEFINE_NODE_KIND(CapBound, "zorvat.ledgra.tsinitinfo.params.capbound", LedgraNode)

CapBound::CapBound(const Map& args) {
    tag = "max";
    set("errors", arg_or(args, "errors", 10));
    set("jobs", arg_or(args, "jobs", -1));
}

const ArgsDef& CapBound::args_def() {
    // The 0 makes a row optional; Text rejects integers such as the constructor's 10.
    static const ArgsDef table = {{"errors", 0, ArgType::Text}, {"jobs", 0, ArgType::Text}};
    return table;
}

void CapBound::set_args(const Map& args) { set_from_table(*this, args_def(), args); }

}  // namespace ledgra
