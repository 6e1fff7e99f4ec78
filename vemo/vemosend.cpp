/*
 * Holds the outcome fields of a post node, which the constructor fills as given and set_args fills
 * through the argument table.
 */
#include "vemo/vemosend.hpp"

#include "infra/element_support.hpp"

namespace ledgra {

LEDGRA_DEFINE_NODE_KIND(VemoSend, "zorvat.ledgra.vemo.vemosend", LedgraNode)

VemoSend::VemoSend(const Map& args) {
    tag = "post";
    set("status", arg_or(args, "status", ""));
    set("cmd", arg_or(args, "cmd", ""));
    set("error", arg_or(args, "error", Nil{}));
}

const ArgsDef& VemoSend::args_def() {
    // Mandatory mark 0 makes each row optional, so a map with only "status" passes.
    static const ArgsDef table = {{"status", 0, ArgType::Text}, {"cmd", 0, ArgType::Text}, {"error", 0, ArgType::Text}};
    return table;
}

void VemoSend::set_args(const Map& args) { set_from_table(*this, args_def(), args); }

}  // namespace ledgra
