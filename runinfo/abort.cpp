#include "runinfo/abort.hpp"

#include "infra/element_support.hpp"

namespace ledgra {

LEDGRA_DEFINE_NODE_KIND(Abort, "zorvat.ledgra.runinfo.abort", LedgraNode)

Abort::Abort(const Map& args) {
    tag = "abort";
    set("starttime", platform::get_time());
    set("condition", arg_or(args, "condition", ""));
    set("abortfile", arg_or(args, "abortfile", ""));
}

void Abort::set_args(const Map& args) {
    copy_present(*this, args, {"condition", "abortfile"});
    if (!isstarted()) start();
}

}  // namespace ledgra
