// The log-view page of a large run (by default 2,000 testcases of 5
// sections over a client log of about 200 MB), written through the
// generate_html_logs request. Prints how fast the page is written beside
// copying the client log (the disk's own speed in the same run), and the
// heap the process grows by while the page is built, beside the heap that
// reading the excerpts alone needs, each against the page's size.
//
//   logview_bench [testcases] [sections] [bytes per section] [folder]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/heap_count.hpp"
#include "logview/tracepager.hpp"
#include "containers/testsuite.hpp"
#include "results/summary.hpp"
#include "server/ledgrad.hpp"
#include "testscript/caseverdict.hpp"
#include "testsuite/taskrun.hpp"
#include "tools/command_line.hpp"

using ledgra::bench::heap_now;
using ledgra::bench::heap_peak;

namespace {

using namespace ledgra;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double MB = 1e6;

// One line of a client log: markup and multi-byte text, as real logs hold.
std::string log_line(int tc, int section, int line) {
    // With small numbers a line takes 86 bytes, the multi-byte characters counted in full, so the
    // buffer leaves room for larger testcase and section numbers. snprintf would cut a longer line
    // and lose its newline.
    char buf[160];
    std::snprintf(buf, sizeof buf,
                  "2026-12-16 12:00:%02d tc%04d/s%d step %03d: <reply code=\"200\"> & résumé — ✓ checked\n",
                  line % 60, tc, section, line);
    return buf;
}

struct Run {
    std::shared_ptr<TestSuite> suite;
    // Bytes written to the client log so far. While the run is built, this is also the file offset
    // at which the next line starts.
    int64_t log_bytes = 0;
};

// The tree of the run, with the client log written as the sections "ran".
Run build_run(const fs::path& log, int testcases, int sections, int64_t section_bytes) {
    Run run;
    run.suite = make_node<TestSuite>();
    auto taskrun = std::dynamic_pointer_cast<TaskRun>(run.suite->taskrun());
    auto script = make_node<TestScript>(log.string(), platform::LoggingMode::SingleFile());
    taskrun->add_testscript(script, Value("task-1"));
    // The stream starts the log empty and closes when the function returns. Offsets counted from 0
    // therefore match the file, and the log is fully written out before anything is measured.
    std::ofstream out(log, std::ios::binary);
    auto summary = run.suite->get_node<Summary>("summary");
    for (int t = 0; t < testcases; ++t) {
        auto tc = std::dynamic_pointer_cast<CaseVerdict>(
            script->add_testcase(Map{{"tcid", "tc" + std::to_string(t)}, {"name", "case " + std::to_string(t)}}));
        for (int s = 0; s < sections; ++s) {
            auto section = tc->add_casephase(Map{{"sectionid", "s" + std::to_string(s)}});
            int64_t begin = run.log_bytes;
            // A section ends with the first line that reaches `section_bytes`, so it runs over by
            // less than a line. At the default 20000 bytes, lines of 86 bytes give 233 lines and
            // 20038 bytes, and 10,000 such sections make the log of about 200 MB.
            for (int line = 0; run.log_bytes - begin < section_bytes; ++line) {
                std::string text = log_line(t, s, line);
                out << text;
                run.log_bytes += static_cast<int64_t>(text.size());
            }
            auto record = section->get_node<LedgraNode>("logfile");
            record->set("filepath", log.string());
            // The section's stretch of the shared log, as offset and length: by default the first
            // section has begin 0 and size 20038, and the second begins at 20038. Both must count
            // bytes, not characters, since the text is multi-byte.
            record->attrs->set("begin", begin);
            record->attrs->set("size", run.log_bytes - begin);
            // Testcases 3, 13, 23 and so on fail, through their section s2; in the default run
            // that is 200 of 2,000.
            section->get_node<LedgraNode>("result")->set("value", t % 10 == 3 && s == 2 ? "failed" : "passed");
        }
        tc->get_node<LedgraNode>("result")->set("value", t % 10 == 3 ? "failed" : "passed");
        // The summary is fed here once per testcase, by the same rule as the testcase's own
        // result, so its counts agree with the tree. Change the two conditions together.
        summary->add_result(t % 10 == 3 ? "failed" : "passed");
    }
    taskrun->stop();
    return run;
}

struct Measure {
    double seconds = 0;
    int64_t peak_growth = 0;
};

template <class F>
Measure measure(F&& f) {
    int64_t before = heap_now.load();
    // Starts the peak at the current level, so that neither building the run nor an earlier
    // measurement shows in this one's growth.
    heap_peak = before;
    auto start = Clock::now();
    f();
    Measure m;
    m.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    m.peak_growth = heap_peak.load() - before;
    return m;
}

void copy_through_memory(const fs::path& from, const fs::path& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    std::string buf(1 << 20, '\0');
    // The last read normally comes up short and sets the stream's fail state, yet gcount still
    // tells how much arrived. A file of 2.5 MiB is copied as two full buffers and a half one; the
    // read after that gets 0 bytes and ends the loop.
    while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0)
        out.write(buf.data(), in.gcount());
}

}  // namespace

int main(int argc, char** argv) {
    int testcases = 2000, sections = 5;
    int64_t section_bytes = 20'000;
    std::string folder;
    CLI::App app{"How fast the log-view page of a large run is written, and the heap it takes."};
    app.add_option("testcases", testcases, "testcases of the run (default 2000)")->check(tools::Count);
    app.add_option("sections", sections, "sections per testcase (default 5)")->check(tools::Count);
    app.add_option("bytes", section_bytes, "client log bytes per section (default 20000)")->check(tools::Count);
    app.add_option("folder", folder, "folder for the run's files, kept afterwards (default: a temporary one)");
    if (auto status = tools::read_command_line(app, argc, argv)) return *status;
    fs::path dir = !folder.empty() ? fs::path(folder)
                                   : fs::temp_directory_path() / ("ledgrad-logview-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::path log = dir / "client.log", page = dir / "page.html";

    // Built before any measuring, so the tree's memory belongs to the starting level and is in
    // none of the growth figures.
    Run run = build_run(log, testcases, sections, section_bytes);
    std::printf("run: %d testcases x %d sections, client log %.1f MB\n", testcases, sections, run.log_bytes / MB);

    // The request as a client sends it, call logging included.
    Ledgrad server((dir / "logs").string(), "server.log");
    // The finished run takes the place of the server's own testsuite, so the request below finds
    // the whole tree without a client having to send it call by call.
    server._ledgra->testsuite = run.suite;
    server.register_client("bench", "1", "", "");
    // The host and pid here, in the registration above and in the request below are the same pair;
    // keep the three alike.
    server._push_context(run.suite, "bench", "1");
    const Map request{{"clienthost", "bench"}, {"pid", "1"}, {"file", page.string()}};

    Measure copy = measure([&] { copy_through_memory(log, dir / "copy.log"); });
    // Removed at once, so that a folder kept afterwards does not hold the log twice.
    fs::remove(dir / "copy.log");
    // The map is built and freed inside the lambda: its memory counts towards the peak, and the
    // time includes freeing it.
    Measure excerpts = measure([&] { Map m = log_view_page_map(run.suite); });
    // The request is called on the server object in this process, not sent to a forked one,
    // because the heap counters see only this process's allocations.
    Measure written =
        measure([&] { server.requests().call("generate_html_logs", List{Value(request)}, server.self_ref()); });
    // The page exists only once the request has been measured, so its size can't be taken earlier.
    double page_mb = static_cast<double>(fs::file_size(page)) / MB;
    Measure in_memory = measure([&] { std::string text = generate_html(run.suite); });

    std::printf("page: %.1f MB\n\n", page_mb);
    std::printf("%-40s %9s %9s %14s %10s\n", "", "seconds", "MB/s", "peak heap MB", "x page");
    // `mb` is the amount of data the speed refers to: the client log for the two baselines, the
    // page for the two ways of making it. The last column divides by the page's size in every row,
    // so the heap figures compare directly.
    auto row = [&](const char* what, const Measure& m, double mb) {
        std::printf("%-40s %9.2f %9.1f %14.1f %10.2f\n", what, m.seconds, mb / m.seconds, m.peak_growth / MB,
                    m.peak_growth / MB / page_mb);
    };
    row("copy the client log (baseline)", copy, run.log_bytes / MB);
    row("read the excerpts only (baseline)", excerpts, run.log_bytes / MB);
    row("generate_html_logs: page written", written, page_mb);
    row("page as one string in memory", in_memory, page_mb);
    // Compares MB/s, not seconds, as the page and the log differ in size: a 300 MB page in 3 s
    // beside a 200 MB log copied in 1 s is 100 against 200 MB/s, printed as 0.50x.
    std::printf("\npage written / copy: %.2fx the speed; target >= 50 MB/s\n",
                (page_mb / written.seconds) / (run.log_bytes / MB / copy.seconds));
    std::printf("heap while writing the page: %.2fx the page (%.2fx the excerpts alone); target <= 3x\n",
                static_cast<double>(written.peak_growth) / MB / page_mb,
                static_cast<double>(written.peak_growth) / static_cast<double>(excerpts.peak_growth));
    if (folder.empty()) fs::remove_all(dir);
    return 0;
}
