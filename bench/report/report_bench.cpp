// Report benchmark (Google Benchmark): a run of N testcases, each with 5
// sections of 4 steps, sent as XML-RPC requests through the server's
// request handler (the same decoding, dispatch, checks and call logging as
// over the network); then the detailed report is written, and built as one
// text, repeatedly, and the JUnit-style report is written. Counters show the
// reports' speed and the heap the report tree takes per report element.
// First, the cost of one request while a run already holds many testcases,
// at 2,000 and at 20,000, and their ratio: a request must not cost more as
// the run grows.
//
//   build/bin/report_bench [--testcases=10000] [google benchmark flags]
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unordered_set>

#include <chrono>
#include <map>

#include <benchmark/benchmark.h>

#include "bench/report/bench_run.hpp"
#include "containers/testsuite.hpp"
#include "platform/xmltext.hpp"
#include "server/reports/xml_reports.hpp"
#include "tools/command_line.hpp"

using namespace ledgra;

namespace {

int g_testcases = 10000;

size_t heap_in_use() {
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Every element object reachable from `node` through its fields, each
// record not used yet counted as the records it stands for. The fields are
// read as stored: making each record the element's own would add to the
// tree, and scatter it, before the report benchmarks walk it.
size_t count_elements(const LedgraNode* node, std::unordered_set<const LedgraNode*>& seen, bool stand_in = false) {
    if (!node || (!stand_in && !seen.insert(node).second)) return 0;
    size_t count = 1;
    const auto& fields = node->stored_fields();
    for (size_t i = 0; i < fields.size(); ++i) {
        const Value& value = fields[i].value;
        if (node->holds_stand_in(i)) {
            // A shared record, with the elements it holds, stands in for
            // every element that holds it; a packed record's values are all
            // plain.
            count += value.is_tuple() ? 1 : count_elements(element_of(value), seen, true);
        } else if (value.is_list()) {
            for (const Value& item : value.as_list()) count += count_elements(element_of(item), seen, stand_in);
        } else {
            count += count_elements(element_of(value), seen, stand_in);
        }
    }
    return count;
}

// The server with its run, built once for all benchmarks.
struct Run : bench::BenchRun {
    size_t elements = 0;
    size_t heap_bytes = 0;

    void build(int testcases, int tail = 0) {
        timed_tail = tail;
        size_t heap_before = heap_in_use();
        fill(testcases, "report-bench");
        send("stop_testscript");
        send("stop_taskrun");
        send("stop_testsuite");
        heap_bytes = heap_in_use() - heap_before;
        std::unordered_set<const LedgraNode*> seen;
        elements = count_elements(server->_ledgra->testsuite.get(), seen);
    }
};

Run& the_run() {
    static Run run;
    if (!run.server) run.build(g_testcases);
    return run;
}

// Per-request cost (µs) by the run's size in testcases, for the ratio.
std::map<int, double> g_request_cost;
constexpr int TIMED_TAIL = 1000;

// A run of state.range(0) testcases; the cost of a request is timed over
// its last 1,000 testcases, while the run already holds all the others.
void BM_RequestCost(benchmark::State& state) {
    const int testcases = static_cast<int>(state.range(0));
    double micros = 0;
    for (auto _ : state) {
        Run run;
        run.build(testcases, TIMED_TAIL);
        micros = run.tail_seconds * 1e6 / static_cast<double>(run.tail_requests);
        state.SetIterationTime(run.tail_seconds);
    }
    g_request_cost[testcases] = micros;
    state.counters["testcases"] = testcases;
    state.counters["us_per_request"] = micros;
}
BENCHMARK(BM_RequestCost)->Arg(2000)->Arg(20000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The whole run through the request path, once.
void BM_RunThroughRequests(benchmark::State& state) {
    for (auto _ : state) the_run();
    Run& run = the_run();
    state.counters["testcases"] = g_testcases;
    state.counters["requests"] = static_cast<double>(run.requests);
    state.counters["elements"] = static_cast<double>(run.elements);
    state.counters["heap_MB"] = static_cast<double>(run.heap_bytes) / 1e6;
    state.counters["heap_bytes_per_element"] = static_cast<double>(run.heap_bytes) / static_cast<double>(run.elements);
}
BENCHMARK(BM_RunThroughRequests)->Iterations(1)->Unit(benchmark::kSecond);

// Both report files written into the logs directory, and the folder flushed
// after them, as the request does. Beside it, timed on the wall clock in the
// same run, each time right after the reports (Google Benchmark's timer
// paused), the baseline: the same bytes written whole into two files through
// the same whole-file writer, the folder flushed after them; the ratio is
// what building and escaping the reports leaves of the disk's speed.
void BM_WriteXmlReports(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    Run& run = the_run();
    const std::string dir = run.dir.string();
    std::string details_bytes, summary_bytes;
    double report_seconds = 0, plain_seconds = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        write_xml_reports(*run.server->_ledgra, dir);
        platform::sync_folder(dir);
        report_seconds += std::chrono::duration<double>(Clock::now() - start).count();
        state.PauseTiming();
        if (details_bytes.empty()) {
            details_bytes.assign(std::filesystem::file_size(run.dir / "ResultsDetails.xml"), 'x');
            summary_bytes.assign(std::filesystem::file_size(run.dir / "ResultsSummary.xml"), 'x');
        }
        start = Clock::now();
        platform::write_file_atomically((run.dir / "plain-details.xml").string(), details_bytes);
        platform::write_file_atomically((run.dir / "plain-summary.xml").string(), summary_bytes);
        platform::sync_folder(dir);
        plain_seconds += std::chrono::duration<double>(Clock::now() - start).count();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(details_bytes.size()) * state.iterations());
    state.counters["details_MB"] = static_cast<double>(details_bytes.size()) / 1e6;
    const double bytes = static_cast<double>(details_bytes.size() + summary_bytes.size()) *
                         static_cast<double>(state.iterations()) / 1e6;
    state.counters["reports_MB_per_s"] = bytes / report_seconds;
    state.counters["plain_write_MB_per_s"] = bytes / plain_seconds;
    state.counters["reports_vs_plain_write"] = plain_seconds / report_seconds;
}
BENCHMARK(BM_WriteXmlReports)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The detailed report as one text in memory (the text request).
void BM_DetailsText(benchmark::State& state) {
    Run& run = the_run();
    size_t size = 0;
    for (auto _ : state) size = resultsdetails_text(*run.server->_ledgra).text.size();
    state.SetBytesProcessed(static_cast<int64_t>(size) * state.iterations());
}
BENCHMARK(BM_DetailsText)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// generate_xunit through the request handler: "xunit.xml" (one test case
// per testcase of the run) and "report.html" written into the logs
// directory. The run's testcases declare no module, so the request logs one
// debug record per testcase; with the argument 1 every testcase declares
// one for the time of the benchmark (as `start_testcase` with an `extra`
// map would), as script frameworks usually do. Beside it, timed in the same
// run, the baseline: the same bytes written whole through the same
// whole-file writer; the ratio is what building and escaping the JUnit
// document (and logging) leaves of the disk's speed.
void BM_GenerateXunit(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    Run& run = the_run();
    const bool modules_declared = state.range(0) == 1;
    const List& scripts = run.server->current_testsuite()->taskrun()->get("testscripts").as_list();
    NodePtr script = scripts.at(0).node_as<LedgraNode>();
    auto set_modules = [&](const Map& extra) {
        for (const Value& tc : script->get("testcases").as_list()) tc.node_as<LedgraNode>()->set("extra", extra);
    };
    if (modules_declared) set_modules(Map{{"module", "bench.report.xunit"}});
    state.SetLabel(modules_declared ? "every testcase declares a module"
                                    : "no module declared: one debug record per testcase");
    const List params{Value(Map{{"lumet_url", "http://lumet.example/resultsviewer.faces?run=1"}})};
    double request_seconds = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        run.call("generate_xunit", params);
        request_seconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    if (modules_declared) set_modules(Map{});
    const auto size = static_cast<double>(std::filesystem::file_size(run.dir / "xunit.xml"));
    std::string same_bytes(static_cast<size_t>(size), 'x');
    double plain_seconds = 0;
    int64_t plain_writes = 0;
    while (plain_writes < state.iterations() || plain_seconds < 0.5) {
        auto start = Clock::now();
        platform::write_file_atomically((run.dir / "plain.xml").string(), same_bytes);
        platform::sync_folder(run.dir.string());  // as the request flushes its folder
        plain_seconds += std::chrono::duration<double>(Clock::now() - start).count();
        ++plain_writes;
    }
    const double xunit_rate = size * static_cast<double>(state.iterations()) / request_seconds / 1e6;
    const double plain_rate = size * static_cast<double>(plain_writes) / plain_seconds / 1e6;
    state.counters["xunit_MB"] = size / 1e6;
    state.counters["xunit_MB_per_s"] = xunit_rate;
    state.counters["plain_write_MB_per_s"] = plain_rate;
    state.counters["xunit_vs_plain_write"] = xunit_rate / plain_rate;
}
BENCHMARK(BM_GenerateXunit)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    // Our own option first; the rest belong to Google Benchmark.
    CLI::App app{"The detailed and JUnit-style reports of a large run, and a request's cost as the run grows."};
    app.add_option("--testcases", g_testcases, "testcases of the run (default 10000)")->check(ledgra::tools::Count);
    app.footer("Google Benchmark's own flags (--benchmark_filter=..., see below) pass through.");
    app.allow_extras();
    if (auto status = ledgra::tools::read_command_line(app, argc, argv)) {
        if (*status == 0) benchmark::PrintDefaultHelp();
        return *status;
    }
    std::vector<std::string> extras = app.remaining();
    std::vector<char*> rest{argv[0]};
    for (std::string& word : extras) rest.push_back(word.data());
    int n = static_cast<int>(rest.size());
    benchmark::Initialize(&n, rest.data());
    if (benchmark::ReportUnrecognizedArguments(n, rest.data())) {
        std::cerr << ledgra::tools::usage(app);
        return 2;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_request_cost.count(2000) && g_request_cost.count(20000)) {
        std::printf("per-request cost: %.1f us at 2,000 testcases, %.1f us at 20,000: ratio %.2f (target <= 1.3)\n",
                    g_request_cost[2000], g_request_cost[20000], g_request_cost[20000] / g_request_cost[2000]);
    }
    return 0;
}
