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

void Abort::check(const Map& args) {
    static const ArgsDef def = {
        {"condition", 0, ArgType::Text},
        {"abortfile", 0, ArgType::Text},
    };
    ParamGuard::validate(def, args);
}

void Abort::set_args(const Map& args) {
    check(args);
    copy_present(*this, args, {"condition", "abortfile"});
    if (!isstarted()) start();
}

}  // namespace ledgra
