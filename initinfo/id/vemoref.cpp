/*
 * Holds two optional fields, `case` and `config`, nil until the setter checks a map against the
 * shared table and copies the keys it holds.
 */
#include "initinfo/id/vemoref.hpp"

#include "infra/element_support.hpp"

namespace ledgra {

LEDGRA_DEFINE_NODE_KIND(VemoRef, "zorvat.ledgra.initinfo.id.vemoref", LedgraNode)

VemoRef::VemoRef() {
    tag = "vemo";
    set("case", Nil{});
    set("config", Nil{});
}

const ArgsDef& VemoRef::args_def() {
    static const ArgsDef table = {{"case", 0, ArgType::Text}, {"config", 0, ArgType::Text}};
    return table;
}

void VemoRef::set_args(const Map& args) { set_from_table(*this, args_def(), args); }

}  // namespace ledgra
