/*
 * Sets a device node's defaults: an Image made per instance, and empty text in the other fields.
 */
#include "yav/yavactive.hpp"

#include "infra/infra.hpp"

namespace ledgra {

LEDGRA_DEFINE_NODE_KIND(YAVActive, "zorvat.ledgra.yav.yavactive", LedgraNode)

YAVActive::YAVActive() {
    tag = "yavactive";
    set("image", make_node<Image>());
    set("appid", "");
    set("options", "");
    set("timeout", "");
    set("device", "");
}

}  // namespace ledgra
