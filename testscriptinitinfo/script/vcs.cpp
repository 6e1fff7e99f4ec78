/*
 * Keeps a script's source-control root and repository as two children, each "" when not given.
 */
#include "testscriptinitinfo/script/vcs.hpp"

#include "infra/element_support.hpp"

namespace ledgra {

LEDGRA_DEFINE_NODE_KIND(VCS, "zorvat.ledgra.testscriptinitinfo.script.vcs", LedgraNode)

VCS::VCS(const Map& args) {
    tag = "vcs";
    set("root", arg_or(args, "root", ""));
    set("repository", arg_or(args, "repository", ""));
}

const ArgsDef& VCS::args_def() {
    // Both rows are optional, so a call may send "root" alone.
    static const ArgsDef table = {{"root", 0, ArgType::Text}, {"repository", 0, ArgType::Text}};
    return table;
}

void VCS::set_args(const Map& args) { set_from_table(*this, args_def(), args); }

}  // namespace ledgra
