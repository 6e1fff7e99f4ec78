// The requests around the structural contexts: handler sections, script
// handlers and their declarations, the clean section; the run-info,
// init-info and test-system setters; and the run events (checkpoints, user
// values, pauses, aborts).
#pragma once

#include "server/dispatch_table.hpp"

namespace ledgra {

class Ledgrad;

// The nine handler-section starts and stops, start_lghandler,
// stop_lghandler, add_testscript_lghandler, start_clean, stop_clean.
void add_handler_requests(DispatchTable& table, Ledgrad& server);
// set_runinfo, set_initinfo, set_ancestor_initinfo, set_vek, add_vek_packages.
void add_setter_requests(DispatchTable& table, Ledgrad& server);
// add_checkpoint, add_customkv, abort, pause, unpause, abort_testsuite.
void add_event_requests(DispatchTable& table, Ledgrad& server);

}  // namespace ledgra
