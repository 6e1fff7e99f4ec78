// The test-management requests: the settings of the testsuite and the extra
// attributes of testcases and subtests, and the results file with its
// upload through the test-management library.
#include "server/vemo_requests.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "containers/testsuite.hpp"
#include "platform/errors.hpp"
#include "platform/framework.hpp"
#include "platform/rpc/rpc_client.hpp"
#include "server/case_requests.hpp"
#include "server/contexts.hpp"
#include "server/ledgrad.hpp"
#include "server/reports/vemo_records.hpp"
#include "testscript/verdictcore.hpp"
#include "utils/paramguard.hpp"

namespace ledgra {

using platform::vemo::VemoLibrary;

// Three sources are tried in turn: the environment variable, the directory this library was loaded
// from, and the bare file constant when that directory cannot be found.
std::string vemo_library_path() {
    // A variable that is set but empty counts as unset.
    if (const char* chosen = std::getenv(VEMO_LIBRARY_VARIABLE); chosen && *chosen) return chosen;
    // The server's own library file: this function is part of it.
    Dl_info self{};
    // dladdr answers 0 when it cannot place the address. The constant then goes back without a
    // directory, and dlopen applies its own search rules to it.
    if (dladdr(reinterpret_cast<void*>(&vemo_library_path), &self) == 0 || !self.dli_fname)
        return LEDGRA_VEMO_LIBRARY_FILE;
    // For a server library at /opt/ledgra/lib/server.so the parent path is /opt/ledgra/lib, and
    // the constant is joined to that.
    return (std::filesystem::path(self.dli_fname).parent_path() / LEDGRA_VEMO_LIBRARY_FILE).string();
}

// The failures handled here go through `missing`, which logs the path and the reason and gives
// null, so the caller has just the pointer to test.
const VemoLibrary* load_vemo_library(platform::Logger& log) {
    std::string path = vemo_library_path();
    auto missing = [&](const std::string& why) -> const VemoLibrary* {
        log.warning(fmt::format("Test-management library {} not loaded ({}): the server offers no test-management "
                                "requests",
                                path, why));
        return nullptr;
    };
    // Never closed: the records and the library's instance live in it.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    // RTLD_NOW resolves the library's symbols during the load, so an unresolved one ends here as a
    // warning and not in the middle of a later request.
    if (!handle) return missing(dlerror());
    // dlsym gives an untyped address. The cast must match the real signature of the entry point,
    // since nothing checks it at run time.
    auto entry = reinterpret_cast<platform::vemo::VemoLibraryEntry>(dlsym(handle, platform::vemo::VEMO_LIBRARY_ENTRY));
    if (!entry) return missing(dlerror());
    const VemoLibrary* library = entry();
    // A file that loads and has the entry point may still answer null; it is then treated like one
    // that did not load.
    if (!library) return missing("its entry point gave no library");
    return library;
}

namespace {

using case_contexts::Caller;
using case_contexts::caller_of;

// Shared by both set requests for a context that cannot take them. `cur` is the caller's context
// as found, before any walk to a parent, and may be null.
Value refuse(Ledgrad& server, const NodePtr& cur, const Caller& caller, const char* operation) {
    return server._handle_invalid_request(
        "invalid_operation",
        {.cur_ctx = cur, .clienthost = caller.clienthost, .pid = caller.pid, .operation = operation});
}

// The caller's host and process pick the context, the walk below finds its testsuite, and what
// remains of the arguments becomes the settings.
Value set_vemo(Ledgrad& server, const Value& kwargs) {
    Map args = request_map(kwargs, "set_vemo");
    ParamGuard::validate(CALLER_ARGS, args);
    Caller caller = caller_of(args);
    NodePtr cur = server._get_current_context(caller.clienthost, caller.pid);
    // The nearest testsuite at or above the context; a parent that cannot
    // be asked for ends the walk where it is.
    NodePtr at = cur;
    // The loop ends on a testsuite, on null above the root, or on a node whose get_parent throws.
    // In that last case the assignment does not happen, so `at` is still that node and the cast
    // below gives null.
    while (at && !node_cast<TestSuite>(at)) {
        try {
            at = at->get_parent();
        } catch (const std::exception&) {
            break;
        }
    }
    auto suite = node_cast<TestSuite>(at);
    if (!suite) return refuse(server, cur, caller, " set vemo ");
    // These two keys served to find the caller; left in, they would be recorded as settings.
    args.erase("clienthost");
    args.erase("pid");
    suite->vemo()->set_args(args);
    return Value();
}

// Unlike set_vemo this does not climb: the current context itself must be a VerdictCore, so a
// request from another kind of context is refused even when a testcase lies above it.
Value set_vemoextra(Ledgrad& server, const Value& kwargs) {
    Map args = request_map(kwargs, "set_vemoextra");
    ParamGuard::validate(CALLER_ARGS, args);
    Caller caller = caller_of(args);
    NodePtr cur = server._get_current_context(caller.clienthost, caller.pid);
    auto test = node_cast<VerdictCore>(cur);
    if (!test) return refuse(server, cur, caller, " set custom vemo attributes ");
    args.erase("clienthost");
    args.erase("pid");
    test->set_vemoextra(args);
    return Value();
}

// The option's value, removed from the map; `fallback` when absent.
Value take(Map& options, std::string_view key, Value fallback = Value()) {
    // The value is moved out before the erase, which destroys the entry `found` points to. A key
    // that is present with a nil value gives nil and not the fallback.
    Value* found = options.find(key);
    if (!found) return fallback;
    Value value = std::move(*found);
    options.erase(key);
    return value;
}

// The prefix is joined into a path under the logs directory: with ".results"
// after it, any prefix without "/" or NUL names a file there ("." and ".."
// included: "..results", "...results"); an empty one would name the hidden
// ".results".
std::string results_prefix(const Value& filename) {
    // A filename that is not a text is judged, and used, in its text form.
    std::string prefix = platform::text_form(filename);
    if (prefix.empty() || prefix.find('/') != std::string::npos || platform::holds_nul(prefix))
        throw platform::ValueError("filename " + platform::quoted_form(filename) +
                                   " does not name a file in the logs directory");
    return prefix;
}

// Keeps references to the server and the library, so both must outlive it. The report and results
// requests share one instance, and its methods are const, so nothing carries over from one call to
// the next.
class VemoReport {
public:
    VemoReport(Ledgrad& server, const VemoLibrary& library)
        : server_(server), library_(library), records_(library, platform::rpc::local_host_name()) {}

    // Built anew from the current testsuite at each call, so the written file and the direct
    // answer both show the tree as it stands then.
    VemoResults results() const { return records_.generate_vemo_results(*server_.current_testsuite()); }

    // Options are taken out of the map as they are used, and what is left at the end goes to the
    // importer. Errors up to and including the write leave as exceptions; a failing importer is
    // turned into the answer false.
    Value generate_vemo_report(const List& params) const {
        Map options;
        // Without a parameter the options stay empty, which writes vemo.results and uploads
        // nothing.
        if (!params.empty()) options = request_map(params[0], "generate_vemo_report");
        options.erase("clienthost");
        options.erase("pid");
        std::string prefix = results_prefix(take(options, "filename", "vemo"));
        // The file the writer writes.
        std::string path = server_._logsdir + "/" + prefix + ".results";
        // Has to come before the write, which would already have replaced the file at this path.
        server_.refuse_replacing_log(path);
        VemoResults records = results();
        // Changes the records in place before the writer sees them; the count is kept for the
        // warning after the write.
        size_t nul_replaced = replace_nul_characters(records);
        library_.write_vemo_file(server_._logsdir, prefix, records.global, records.results, records.summary);
        server_.sync_folder(server_._logsdir);
        if (nul_replaced)
            server_._log->warning(fmt::format("{}.results: {} NUL character(s) were written as U+FFFD", prefix,
                                              nul_replaced));
        if (!take(options, "post", false).truthy()) return Value();

        server_._log->info("Uploading results to VEMO. Might take some time...");
        auto suite = server_.current_testsuite();
        Value dns = take(options, "dns");
        // Without a usable dns option the testsuite's "dnsname" setting is used, as set_vemo may
        // have recorded it. If that lookup throws, the importer gets nil.
        if (!dns.truthy()) {
            try {
                dns = suite->vemo()->get("dnsname");
            } catch (const std::exception&) {
                dns = Value();
            }
        }
        Value user = take(options, "vemo_user");
        if (!user.truthy()) user = suite->initinfo()->get("submitter");
        Value nox_commands_file = take(options, "nox_commands_file");
        Value folder = take(options, "folder");
        Value config_id = take(options, "config_id");
        Value importer_options = take(options, "importer_options");
        // The named options have all been taken by now, so `options` holds just the further names
        // meant for the importer.
        try {
            library_.call_importer(path, dns, user, nox_commands_file, folder, config_id, importer_options, options,
                                   *server_._log);
        } catch (const std::exception& error) {
            server_._log->warning(fmt::format("Upload of {} to VEMO failed: {}", path, error.what()));
            return Value(false);
        }
        return Value(true);
    }

private:
    Ledgrad& server_;
    const VemoLibrary& library_;
    VemoRecords records_;
};

}  // namespace

// The handlers capture the server by reference, so it must outlive the table. The report object is
// owned by the two handlers that use it.
void add_vemo_requests(DispatchTable& table, Ledgrad& server) {
    const VemoLibrary* library = load_vemo_library(*server._log);
    if (!library) return;
    auto report = std::make_shared<VemoReport>(server, *library);

    table.add(
        "set_vemo", 1, [&server](const List& p) { return set_vemo(server, p[0]); },
        "set_vemo({pid, clienthost, [dnsname, post: {status, cmd}, bgPost, attributes: [{name, value}, ...]]})"
        "\n\nRecords the test-management settings of the testsuite at or above the current context.",
        false);
    table.add(
        "set_vemoextra", 1, [&server](const List& p) { return set_vemoextra(server, p[0]); },
        "set_vemoextra({pid, clienthost, name: value, ...})\n\nStores each further value, upper-cased, as a "
        "test-management field of the current testcase or subtest; a name of the results record's own replaces "
        "that field.",
        false);
    table.add(
        "generate_vemo_report", 1, [report](const List& p) { return report->generate_vemo_report(p); },
        "generate_vemo_report([{filename, post, dns, vemo_user, nox_commands_file, folder, config_id, "
        "importer_options, name: value, ...}])\n\nWrites <filename, default vemo>.results into the logs directory; "
        "with post, uploads it through the importer and answers true, or false when the upload failed; without, "
        "answers nil. Further names go to the importer as options.",
        true, 1);
    table.add(
        "generate_vemo_results", 0,
        [report](const List&) {
            VemoResults records = report->results();
            List results;
            // The answer carries the field maps alone, taken out of their Record objects.
            for (const Record& record : records.results) results.emplace_back(record.fields);
            // Each record as a struct of its fields in their order.
            return Value(List{records.global.fields, std::move(results), records.summary.fields});
        },
        "generate_vemo_results()\n\nThe test-management records as they stand now: the global record, the list "
        "of result records and the summary record.",
        false);
    table.add(
        "get_vemo_resultrecord", 1,
        [](const List&) -> Value {
            throw platform::TypeError("get_vemo_resultrecord needs a testcase or subtest of the report tree, "
                                      "which no request can carry");
        },
        "get_vemo_resultrecord(test)\n\nThe result record of a testcase or subtest element; used inside the "
        "server only.",
        false);
}

}  // namespace ledgra
