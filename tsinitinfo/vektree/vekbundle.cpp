/*
 * Keeps two fields from a map, Nil where a key is absent; a table governs later changes.
 */
#include "tsinitinfo/vektree/vekbundle.hpp"

#include "infra/element_support.hpp"

namespace ledgra {

LEDGRA_DEFINE_NODE_KIND(VEKBundle, "zorvat.ledgra.tsinitinfo.vektree.vekbundle", LedgraNode)

VEKBundle::VEKBundle(const Map& args) {
    tag = "package";
    set("name", arg_or(args, "name", Nil{}));
    set("version", arg_or(args, "version", Nil{}));
}

const ArgsDef& VEKBundle::args_def() {
    // With 0 as the mandatory mark, a map may carry either key alone.
    static const ArgsDef table = {{"name", 0, ArgType::Text}, {"version", 0, ArgType::Text}};
    return table;
}

void VEKBundle::set_args(const Map& args) { set_from_table(*this, args_def(), args); }

}  // namespace ledgra
