// Request groups of the run's switches and of its reports.
#pragma once

#include "server/dispatch_table.hpp"

namespace ledgra {

class Ledgrad;

void add_switch_requests(DispatchTable& table, Ledgrad& server);
void add_report_requests(DispatchTable& table, Ledgrad& server);
void add_xunit_requests(DispatchTable& table, Ledgrad& server);

}  // namespace ledgra
