// Request group of the HTML log-view page and the server-log search.
#pragma once

#include "server/dispatch_table.hpp"

namespace ledgra {

class Ledgrad;

void add_logview_requests(DispatchTable& table, Ledgrad& server);

}  // namespace ledgra
