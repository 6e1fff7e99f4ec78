/*
 * Gives each init-info node its own Image and LogFile children, made at construction; the other
 * fields start as empty text.
 */
#include "yav/yavsetup.hpp"

#include "infra/infra.hpp"

namespace ledgra {

LEDGRA_DEFINE_NODE_KIND(YAVSetup, "zorvat.ledgra.yav.yavsetup", LedgraNode)

YAVSetup::YAVSetup() {
    tag = "initinfo";
    set("appid", "");
    set("options", "");
    set("timeout", "");
    set("path", "");
    set("host", "");
    set("image", make_node<Image>());
    set("logfile", make_node<LogFile>());
}

}  // namespace ledgra
