// The library's one instance and its C entry point.
#include "platform/vemo/vemo_library.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>

#include "platform/errors.hpp"
#include "platform/vemo/importer.hpp"
#include "platform/vemo/results_file.hpp"
#include "platform/xmltext.hpp"

namespace ledgra::platform::vemo {
namespace {

// The exact field set of a summary: SummaryRecord refuses a name outside it and demands each name
// in it. Keep the count equal to the number of names: a larger one would add empty names that
// every summary would then have to contain.
constexpr std::array<std::string_view, 19> SUMMARY_FIELDS = {
    "vek_user",      "vek_version",   "cli_arguments", "test_bed",    "suite_file_name", "submitter",
    "test_host",     "arch_file",     "start_time",    "num_scripts", "num_successes",   "num_failures",
    "num_aborted",   "num_never_ran", "num_crashes",   "num_pauses",  "num_reloads",     "num_skipped",
    "end_time"};

// Has no data members and only const methods, so one instance can serve all callers.
class Library final : public VemoLibrary {
public:
    Record GlobalRecord(Map fields) const override { return {"GlobalRecord", std::move(fields)}; }

    Record SummaryRecord(Map fields) const override {
        for (const auto& [name, value] : fields)
            if (std::find(SUMMARY_FIELDS.begin(), SUMMARY_FIELDS.end(), name) == SUMMARY_FIELDS.end())
                throw TypeError("SummaryRecord got an unexpected field '" + name + "'");
        // The loop above has ruled out foreign names, so once this one finds no gap the field set
        // matches exactly. The order of the fields is not checked and stays the caller's.
        for (std::string_view name : SUMMARY_FIELDS)
            if (!fields.contains(name))
                throw TypeError("SummaryRecord is missing the field '" + std::string(name) + "'");
        return {"SummaryRecord", std::move(fields)};
    }

    Record ResultRecord(Map fields) const override { return {"ResultRecord", std::move(fields)}; }

    void write_vemo_file(const std::string& logsdir, const std::string& prefix, const Record& global,
                         const std::vector<Record>& results, const Record& summary) const override {
        // The whole text is built before the file is opened, so an error while building it leaves
        // an existing results file as it was.
        write_file_atomically(results_path(logsdir, prefix), results_text(global, results, summary));
    }

    void call_importer(const std::string& results_file, const Value& dns, const Value& user,
                       const Value& nox_commands_file, const Value& folder, const Value& config_id,
                       const Value& importer_options, const Map& options, Logger& output) const override {
        // Read anew at each call, so nothing about the importer is checked when the library is
        // loaded. A variable set to an empty text counts as not set.
        const char* program = std::getenv(IMPORTER_VARIABLE);
        if (!program || !*program) throw OSError(std::string("no importer: ") + IMPORTER_VARIABLE + " is not set");
        run_importer(program,
                     importer_arguments(results_file, dns, user, nox_commands_file, folder, config_id,
                                        importer_options, options),
                     IMPORTER_TIMEOUT, output);
    }
};

}  // namespace
}  // namespace ledgra::platform::vemo

extern "C" const ledgra::platform::vemo::VemoLibrary* ledgra_vemo_library() {
    // Built on the first call, under the language's guard for concurrent first calls; later calls
    // return the same pointer. The library keeps ownership, and the caller must not delete it.
    static const ledgra::platform::vemo::Library library;
    return &library;
}
