/*
 * Builds a tagged one-value element; truthiness decides, so 0 is stored as "".
 */
#include "initinfo/testee.hpp"

namespace ledgra {

LEDGRA_DEFINE_NODE_KIND(Testee, "zorvat.ledgra.initinfo.testee", LedgraNode)

Testee::Testee(Value value) {
    tag = "testee";
    set("value", value.truthy() ? std::move(value) : Value(""));
}

}  // namespace ledgra
