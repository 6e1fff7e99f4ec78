// The test-management request group: set_vemo, set_vemoextra,
// generate_vemo_report, generate_vemo_results and get_vemo_resultrecord.
// They exist only when the test-management library loads.
#pragma once

#include <string>

#include "platform/logging.hpp"
#include "platform/vemo/vemo_library.hpp"
#include "server/dispatch_table.hpp"

namespace ledgra {

class Ledgrad;

inline constexpr const char* VEMO_LIBRARY_VARIABLE = "LEDGRA_VEMO_LIBRARY";

// The library file to load: LEDGRA_VEMO_LIBRARY when set, else the one
// built beside the server's own library.
std::string vemo_library_path();

// Loads the library (it stays loaded for the life of the process). Null,
// with a warning on `log` saying why, when it cannot be loaded.
const platform::vemo::VemoLibrary* load_vemo_library(platform::Logger& log);

// Adds the group when the library loads; otherwise adds nothing.
void add_vemo_requests(DispatchTable& table, Ledgrad& server);

}  // namespace ledgra
