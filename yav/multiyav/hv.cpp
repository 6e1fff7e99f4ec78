/*
 * Builds a node with its own Image child and empty texts for the rest.
 */
#include "yav/multiyav/hv.hpp"

#include "infra/infra.hpp"

namespace ledgra {

LEDGRA_DEFINE_NODE_KIND(HV, "zorvat.ledgra.yav.multiyav.hv", LedgraNode)

HV::HV() {
    tag = "hv";
    set("image", make_node<Image>());
    set("options", "");
    set("timeout", "");
}

}  // namespace ledgra
