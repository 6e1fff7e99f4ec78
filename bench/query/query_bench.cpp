// Query benchmark: every query over the report benchmark's run (N
// testcases, each with 5 sections of 4 steps), each answered through the
// server's request handler and decoded as the client does. Each query is
// timed in the context it answers in, at N/10 and at N testcases.
//
// Figures per query at N: the answer's size, the speed at which the server
// builds and encodes it, the speed at which the client decodes it, and, as
// the baseline measured in the same run, the speed at which the codec alone
// encodes the same answer value (no walk over the report tree); the speed
// of building the answer value alone (walk, values, and freeing them), in
// answer text per second; then the answer's cost per testcase at N over
// that at N/10 (1.0: grows with the run).
//
//   build/bin/query_bench [--testcases=10000]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/report/bench_run.hpp"
#include "server/query_answers.hpp"
#include "tools/command_line.hpp"

using namespace ledgra;
namespace rpc = ledgra::platform::rpc;

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
    size_t bytes = 0;
    double answer_s = 0;  // per call: built and encoded by the server
    double decode_s = 0;  // per call: decoded by the client
    double codec_s = 0;   // per call: the same value encoded alone
    double build_s = 0;   // per call: the answer value alone, built from the tree and freed (0: not measured)
};

// Repeats `fn` until half a second has passed (at least three times); the
// fastest call's seconds, so that a busy host's pauses do not count.
template <class Fn>
double per_call(Fn&& fn) {
    int reps = 0;
    auto start = Clock::now();
    double fastest = 1e9;
    do {
        auto t0 = Clock::now();
        fn();
        fastest = std::min(fastest, std::chrono::duration<double>(Clock::now() - t0).count());
        ++reps;
    } while (reps < 3 || std::chrono::duration<double>(Clock::now() - start).count() < 0.5);
    return fastest;
}

template <class Build>
Figures measure(bench::BenchRun& run, const std::string& query, const platform::List& params, Build&& build) {
    Figures f;
    const std::string call = rpc::encode_call(query, params);
    std::string answer;
    f.answer_s = per_call([&] { answer = run.handler->handle(call); });
    f.bytes = answer.size();
    rpc::Response decoded;
    f.decode_s = per_call([&] { decoded = rpc::parse_response(answer); });
    if (decoded.is_fault) {
        std::fprintf(stderr, "%s failed: %s\n", query.c_str(), platform::text_form(decoded.fault_string).c_str());
        std::exit(1);
    }
    f.codec_s = per_call([&] { answer = rpc::encode_response(decoded.value); });
    f.build_s = per_call([&] { Value built = build(); });
    return f;
}

Figures measure(bench::BenchRun& run, const std::string& query, const platform::List& params) {
    return measure(run, query, params, [] { return Value(); });
}

// Every query at one run size, each asked in its own context.
std::map<std::string, Figures> run_queries(int testcases) {
    bench::BenchRun run;
    std::fprintf(stderr, "building a run of %d testcases...\n", testcases);
    run.fill(testcases, "query-bench");
    const platform::Map who{{"clienthost", "bench-host"}, {"pid", "4242"}};
    auto with = [&](platform::Map extra) {
        platform::Map m = who;
        for (const auto& [k, v] : extra) m.set(k, v);
        return platform::List{Value(m)};
    };
    std::map<std::string, Figures> out;
    // In the testscript: the last testcase, found by its id.
    out["get_tc_result"] = measure(run, "get_tc_result", with({{"tcid", "tc-" + std::to_string(testcases - 1)}}));
    run.send("stop_testscript");
    auto suite = run.server->current_testsuite();
    const TaskRun& taskrun = *suite->get_node<TaskRun>("taskrun");
    out["generate_script_report"] =
        measure(run, "generate_script_report", with({}), [&] { return Value(QueryAnswers::script_report(taskrun)); });
    run.send("stop_taskrun", {{"num_tasks", 1}});
    out["generate_diagnostics_report"] = measure(run, "generate_diagnostics_report", with({}),
                                                 [&] { return QueryAnswers::diagnostics_report(*suite); });
    out["get_summary_test"] =
        measure(run, "get_summary_test", with({}), [&] { return Value(QueryAnswers::summary_test(taskrun)); });
    out["get_results"] = measure(run, "get_results", with({}), [&] { return Value(QueryAnswers::results(taskrun)); });
    out["get_rerun_info"] =
        measure(run, "get_rerun_info", with({}), [&] { return Value(QueryAnswers::rerun_info(taskrun)); });
    for (const char* q : {"get_summary", "get_summary_detail", "get_testsuite_info"})
        out[q] = measure(run, q, with({}));
    return out;
}

double mb_per_s(size_t bytes, double seconds) { return static_cast<double>(bytes) / seconds / 1e6; }

}  // namespace

int main(int argc, char** argv) {
    int testcases = 10000;
    CLI::App app{"Every query over a large run: answer size and speed, beside the codec alone."};
    app.add_option("--testcases", testcases, "testcases of the larger run (default 10000)")
        ->check(tools::Count);
    if (auto status = tools::read_command_line(app, argc, argv)) return *status;
    int small = std::max(1, testcases / 10);
    auto at_small = run_queries(small);
    auto at_large = run_queries(testcases);

    std::printf("%d testcases (5 sections of 4 steps each); growth compares the cost per testcase with %d "
                "testcases\n\n",
                testcases, small);
    std::printf("%-28s %10s %10s %12s %11s %12s %12s %8s %8s\n", "query", "answer_MB", "answer_ms", "answer_MB/s",
                "build_MB/s", "decode_MB/s", "codec_MB/s", "vs_codec", "growth");
    for (const auto& [query, f] : at_large) {
        const Figures& s = at_small.at(query);
        double growth = (f.answer_s / testcases) / (s.answer_s / small);
        std::string build = f.build_s > 0 ? std::to_string(static_cast<int>(mb_per_s(f.bytes, f.build_s))) : "-";
        std::printf("%-28s %10.3f %10.3f %12.1f %11s %12.1f %12.1f %8.2f %8.2f\n", query.c_str(), f.bytes / 1e6,
                    f.answer_s * 1e3, mb_per_s(f.bytes, f.answer_s), build.c_str(), mb_per_s(f.bytes, f.decode_s),
                    mb_per_s(f.bytes, f.codec_s), f.codec_s / f.answer_s, growth);
    }
    std::printf("\nvs_codec: answer speed over the codec-alone speed of the same value. Growth is meaningful only for "
                "answers that hold the run (the counters and the empty struct do not grow with it).\n");
    return 0;
}
