/*
 * Keeps two switches that are unset, true or false, filled from a map at construction and through
 * an argument table later.
 */
#include "tsinitinfo/params/report/qal.hpp"

#include "exceptions/ledgra_mishaps.hpp"
#include "infra/element_support.hpp"

namespace ledgra {

LEDGRA_DEFINE_NODE_KIND(QAL, "zorvat.ledgra.tsinitinfo.params.report.qal", LedgraNode)

QAL::QAL(const Map& args) {
    tag = "qal";
    set("alignment", Nil{});
    set("traceback", Nil{});
    for (const char* key : {"alignment", "traceback"}) {
        const Value* v = args.find(key);
        if (!v) continue;
        // A key present with Nil also throws here, though set_args accepts it; an absent key stays
        // Nil.
        if (!v->is_bool()) throw InvalidOptionError();
        set(key, *v);
    }
}

const ArgsDef& QAL::args_def() {
    static const ArgsDef table = {{"alignment", 0, ArgType::Bool}, {"traceback", 0, ArgType::Bool}};
    return table;
}

void QAL::set_args(const Map& args) { set_from_table(*this, args_def(), args); }

}  // namespace ledgra
