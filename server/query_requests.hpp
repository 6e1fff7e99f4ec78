// The query requests: the diagnostics and script reports, the summary and
// result queries and the rerun information, answered from the report tree.
#pragma once

#include "server/dispatch_table.hpp"

namespace ledgra {

class Ledgrad;

void add_query_requests(DispatchTable& table, Ledgrad& server);

}  // namespace ledgra
