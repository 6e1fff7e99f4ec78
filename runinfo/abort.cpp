/*
 * Builds an abort entry that has its `starttime` from construction on. The constructor takes its
 * arguments without calling `check`; later settings go through `set_args`.
 */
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

namespace {
const ArgsDef& abort_table() {
    static const ArgsDef def = {
        {"condition", 0, written_as_text()},
        {"abortfile", 0, written_as_text()},
    };
    return def;
}
}  // namespace

void Abort::check(const Map& args) { ParamGuard::validate(abort_table(), args); }

void Abort::set_args(const Map& args) {
    set_from_table(*this, abort_table(), args);
    // A later call still overwrites the fields but does not start the entry again.
    if (!isstarted()) start();
}

}  // namespace ledgra
