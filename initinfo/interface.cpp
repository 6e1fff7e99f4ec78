/*
 * Builds a tagged one-value element, testing for nil rather than truthiness, so zero survives.
 */
#include "initinfo/interface.hpp"

namespace ledgra {

LEDGRA_DEFINE_NODE_KIND(Interface, "zorvat.ledgra.initinfo.interface", LedgraNode)

Interface::Interface(Value itf_name) {
    tag = "interface";
    set("value", itf_name.is_nil() ? Value("") : std::move(itf_name));
}

}  // namespace ledgra
