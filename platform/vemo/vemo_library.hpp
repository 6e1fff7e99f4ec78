// The test-management library of the vemo service, as the report server
// uses it: three record types, the writer of the results file and the
// importer that uploads it. The library is a shared library of its own that
// the server loads at start-up; it hands out one `VemoLibrary` through the
// C entry point `ledgra_vemo_library`, so the server needs nothing of it at
// link time and runs without it when it cannot be loaded.
#pragma once

#include <string>
#include <vector>

#include "platform/logging.hpp"
#include "platform/value.hpp"

namespace ledgra::platform::vemo {

// One record of the results file: the name of its record type and its
// fields, name to value, in the order the caller gave them.
struct Record {
    std::string type;
    Map fields;
};

class VemoLibrary {
public:
    // Record types called with named fields. GlobalRecord and ResultRecord
    // take any field names (attribute names and extra fields are only known
    // at run time); SummaryRecord takes exactly its own fields (TypeError
    // for an unknown or a missing one).
    virtual Record GlobalRecord(Map fields) const = 0;
    virtual Record SummaryRecord(Map fields) const = 0;
    virtual Record ResultRecord(Map fields) const = 0;

    // Writes "<logsdir>/<prefix>.results" whole: one JSON object with the
    // members "global", "results" and "summary". OSError when it cannot.
    // The caller flushes the folder after.
    virtual void write_vemo_file(const std::string& logsdir, const std::string& prefix, const Record& global,
                                 const std::vector<Record>& results, const Record& summary) const = 0;

    // Runs the importer named by LEDGRA_VEMO_IMPORTER on the results file
    // and waits for it; its output goes to `output` line by line. Returns
    // when the importer exits with status 0; any other end (not configured,
    // not startable, non-zero status, signal, time-out) throws an error
    // whose text says why.
    virtual void call_importer(const std::string& results_file, const Value& dns, const Value& user,
                               const Value& nox_commands_file, const Value& folder, const Value& config_id,
                               const Value& importer_options, const Map& options, Logger& output) const = 0;

protected:
    ~VemoLibrary() = default;
};

// What the entry point returns: the library's one instance, alive while the
// library stays loaded.
using VemoLibraryEntry = const VemoLibrary* (*)();
inline constexpr const char* VEMO_LIBRARY_ENTRY = "ledgra_vemo_library";

}  // namespace ledgra::platform::vemo

// The entry point (also callable directly by code linked to the library).
extern "C" const ledgra::platform::vemo::VemoLibrary* ledgra_vemo_library();
