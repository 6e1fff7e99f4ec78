// The log view over one section whose log grew by a large stretch (by
// default 256 MiB, a sparse file as `truncate` makes it, or lines of text
// with markup and multi-byte characters), written by a forked server
// through the generate_html_logs request. Prints the peak resident memory
// the server grows by while it writes the page, beside the stretch's size,
// and how fast the page is written, beside `cp` copying the page's bytes in
// the same run, and beside `cp` with the copy then flushed to disk, as the
// page is before it is renamed into place.
//
//   logview_stretch_bench [MiB, default 256] [sparse|text] [folder]
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/process_status.hpp"
#include "bench/server_cpu.hpp"
#include "server/ledgrad.hpp"
#include "tools/command_line.hpp"
#include "tests/robustness/load_mix.hpp"

extern char** environ;

using namespace ledgra;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double MiB = 1024.0 * 1024.0;
constexpr double TARGET_GROWTH_MIB = 64;
constexpr double TARGET_SPEED_RATIO = 0.5;

// Makes the process's peak resident set its current one, so that the next
// peak read is the peak of what follows.
void reset_peak(pid_t pid) {
    std::ofstream clear("/proc/" + std::to_string(pid) + "/clear_refs");
    clear << "5";
    clear.close();
    if (!clear) {
        std::fprintf(stderr, "cannot reset the peak resident set of process %d\n", static_cast<int>(pid));
        std::exit(1);
    }
}

// Runs a program (found on PATH) and waits for it.
void run(std::vector<const char*> argv) {
    argv.push_back(nullptr);
    pid_t pid = 0;
    int status = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv.data()), environ) != 0 ||
        waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", argv[0]);
        std::exit(1);
    }
}

// Seconds that `cp from to` takes, and with `flush`, `sync to` after it.
double cp_seconds(const fs::path& from, const fs::path& to, bool flush) {
    auto start = Clock::now();
    run({"cp", from.c_str(), to.c_str()});
    if (flush) run({"sync", to.c_str()});
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    fs::remove(to);
    return seconds;
}

// Appends `bytes` of log lines to `log`, each with markup, quotes and multi-byte text.
void append_text(const fs::path& log, int64_t bytes) {
    std::ofstream out(log, std::ios::binary | std::ios::app);
    std::string lines;
    for (int64_t written = 0; written < bytes;) {
        lines.clear();
        for (int n = 0; n < 1000; ++n)
            lines += "2026-12-16 12:00:00 step " + std::to_string(written + n) +
                     ": <reply code=\"200\"> & 'résumé' — ✓ checked\n";
        lines.resize(static_cast<size_t>(std::min<int64_t>(bytes - written, static_cast<int64_t>(lines.size()))));
        out << lines;
        written += static_cast<int64_t>(lines.size());
    }
}

}  // namespace

int main(int argc, char** argv) {
    int64_t mebibytes = 256;
    std::string kind = "sparse", folder;
    CLI::App app{"The log view over one section whose log grew by a stretch: the server's peak memory and the "
                 "page's speed beside cp."};
    app.add_option("MiB", mebibytes, "size of the section's stretch in MiB (default 256)")->check(tools::Count);
    app.add_option("kind", kind, "sparse: a hole; text: lines of text (default sparse)")
        ->check(CLI::IsMember({"sparse", "text"}));
    app.add_option("folder", folder, "folder for the run's files, kept afterwards (default: a temporary one)");
    if (auto status = tools::read_command_line(app, argc, argv)) return *status;
    const int64_t stretch = mebibytes * 1024 * 1024;
    const bool text = kind == "text";
    const bool keep = !folder.empty();
    const fs::path dir = keep ? fs::path(folder)
                              : fs::temp_directory_path() / ("ledgrad-stretch-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path log = dir / "client.log", page = dir / "page.html", copy = dir / "copy.html";

    double written_seconds = 0, server_cpu = 0;
    long growth = 0;
    {
        Ledgrad server((dir / "logs").string(), "server.log");
        const auto [pid, port, host] = server.start_server();
        load_mix::RpcClient c(load_mix::HOST, load_mix::RUNNER_PID);
        c.connect("127.0.0.1", static_cast<uint16_t>(port));
        load_mix::open_run(c, log.string());
        c.call_named("start_testscript", Map{{"logfilepath", log.string()}, {"taskid", "task-1"}});
        c.call_named("start_testcase", Map{{"tcid", "tc-1"}, {"logfilepath", log.string()}});
        c.call_named("start_casephase", Map{{"sectionid", "grows"}, {"logfilepath", log.string()}});
        if (text)
            append_text(log, stretch);
        else
            fs::resize_file(log, fs::file_size(log) + static_cast<uintmax_t>(stretch));
        std::ofstream(log, std::ios::app) << "the last line\n";
        c.call_named("stop_casephase", load_mix::result("passed"));
        c.call_named("stop_testcase", load_mix::result("passed"));
        c.call_named("stop_testscript");
        c.call_named("stop_taskrun");

        reset_peak(pid);
        const long before = bench::status_bytes(pid, "VmRSS");
        const double cpu_before = bench::cpu_seconds(pid);
        auto start = Clock::now();
        c.call_named("generate_html_logs", Map{{"file", page.string()}});
        written_seconds = std::chrono::duration<double>(Clock::now() - start).count();
        server_cpu = bench::cpu_seconds(pid) - cpu_before;
        growth = bench::status_bytes(pid, "VmHWM") - before;
        c.call_named("stop_testsuite");
        server.terminate_server();
    }
    const double page_mib = static_cast<double>(fs::file_size(page)) / MiB;
    const double cp = cp_seconds(page, copy, false);
    const double cp_flushed = cp_seconds(page, copy, true);

    std::printf("one section whose log grew by %.0f MiB (%s); page %.1f MiB\n\n", stretch / MiB,
                text ? "lines of text" : "sparse", page_mib);
    std::printf("%-44s %9s %9s\n", "", "seconds", "MiB/s");
    std::printf("%-44s %9.2f %9.1f\n", "cp of the page (baseline)", cp, page_mib / cp);
    std::printf("%-44s %9.2f %9.1f\n", "cp of the page, then sync of it (baseline)", cp_flushed,
                page_mib / cp_flushed);
    std::printf("%-44s %9.2f %9.1f\n", "generate_html_logs: page written", written_seconds, page_mib / written_seconds);
    std::printf("%-44s %9.2f\n", "  the server's CPU time in it", server_cpu);
    std::printf("\npage written / cp: %.2fx the speed; target >= %.1fx\n", cp / written_seconds, TARGET_SPEED_RATIO);
    std::printf("page written / cp then sync: %.2fx the speed\n", cp_flushed / written_seconds);
    std::printf("server peak resident growth: %.1f MiB, %.3fx the stretch of %.0f MiB; target <= %.0f MiB\n",
                growth / MiB, growth / static_cast<double>(stretch), stretch / MiB, TARGET_GROWTH_MIB);
    if (!keep) fs::remove_all(dir);
    return 0;
}
