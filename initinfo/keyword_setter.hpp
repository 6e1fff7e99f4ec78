// The keyword-setter rule shared by the init-info and test-management leaf
// elements: the whole map is checked before anything changes, then each key
// of the table that the map holds is copied, in table order. Keys outside the
// table (clienthost, pid, keys meant for other elements) are ignored.
#pragma once

#include "infra/element_support.hpp"
#include "toplevel/ledgranode.hpp"
#include "utils/paramguard.hpp"

namespace ledgra {

inline void set_from_table(LedgraNode& node, const ArgsDef& table, const Map& args) {
    ParamGuard::validate(table, args);
    for (const ArgRow& row : table)
        if (const Value* v = args.find(row.arg_name)) node.set(row.arg_name, *v);
}

}  // namespace ledgra
