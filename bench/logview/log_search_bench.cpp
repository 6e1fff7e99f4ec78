// The server-log search over a large log (by default 256 MiB of records,
// a few of them holding bytes that are no UTF-8), for a text it does not
// hold: the search read in pieces beside reading the log whole and
// searching its text (how the search was made before), in time and in the
// heap each grows by.
//
//   log_search_bench [MiB] [folder]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/heap_count.hpp"
#include "logview/log_excerpt.hpp"
#include "logview/log_search.hpp"
#include "tools/command_line.hpp"

using ledgra::bench::heap_now;
using ledgra::bench::heap_peak;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr double MiB = 1 << 20;

struct Measure {
    double seconds = 0;
    // How far the heap rose above its level at the start, in bytes. Memory that was freed again
    // before the measured call returned still counts.
    int64_t peak_growth = 0;
    bool found = false;
};

template <class F>
Measure measure(F&& f) {
    int64_t before = heap_now.load();
    // The peak never falls by itself, so it is put back to the current level first. Without this
    // the search in pieces, measured second, would show the peak left by reading the log whole.
    heap_peak = before;
    auto start = Clock::now();
    Measure m;
    m.found = f();
    m.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    m.peak_growth = heap_peak.load() - before;
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    int64_t mebibytes = 256;
    std::string folder;
    CLI::App app{"The server-log search over a large log, beside reading the log whole."};
    app.add_option("MiB", mebibytes, "size of the log in MiB (default 256)")->check(ledgra::tools::Count);
    app.add_option("folder", folder, "folder for the log, kept afterwards (default: a temporary one)");
    if (auto status = ledgra::tools::read_command_line(app, argc, argv)) return *status;
    const int64_t size = mebibytes << 20;
    const bool keep = !folder.empty();
    fs::path dir = keep ? fs::path(folder) : fs::temp_directory_path() / ("ledgrad-search-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path log = dir / "server.log";
    {
        // The enclosing block closes this stream, and so flushes the last buffered records, before
        // the file's size is taken and the searches read it.
        std::ofstream out(log, std::ios::binary);
        int64_t written = 0;
        char line[200];
        // The size is checked before each record, so the log ends on a full line and passes `size`
        // by less than one record. Records 0, 5000, 10000 and so on carry the two bytes that are
        // no UTF-8.
        for (int n = 0; written < size; ++n) {
            int length = std::snprintf(line, sizeof line,
                                       "2026-12-17 05:00:00,%03d - zorvat.ledgra.ledgrad - DEBUG - call "
                                       "start_casephase({'sectionid': 's%d', 'name': 'résumé ✓%s'})\n",
                                       n % 1000, n, n % 5000 == 0 ? "\xFF\xFE" : "");
            out.write(line, length);
            written += length;
        }
    }
    const double mib = static_cast<double>(fs::file_size(log)) / MiB;
    // No record holds this text, so neither search can stop early at a match: both have to go
    // through the log to its end.
    const std::string absent = "never logged anywhere";

    // The excerpt lives until the lambda returns, so the peak holds the log's text as well as what
    // reading it needed.
    Measure whole = measure([&] {
        ledgra::LogExcerpt text = ledgra::read_log_excerpt(log.string(), 0, -1);
        return text.text.find(absent) != std::string::npos;
    });
    Measure pieces = measure([&] { return ledgra::log_contains(log.string(), absent); });
    if (whole.found || pieces.found) std::printf("the text was found: the log is not what it should be\n");

    std::printf("log: %.1f MiB\n\n%-36s %9s %9s %14s\n", mib, "", "seconds", "MiB/s", "peak heap MiB");
    auto row = [&](const char* what, const Measure& m) {
        std::printf("%-36s %9.2f %9.1f %14.1f\n", what, m.seconds, mib / m.seconds, m.peak_growth / MiB);
    };
    row("read whole, then searched (baseline)", whole);
    row("log_contains: read in pieces", pieces);
    // Below 1 means the pieces did better: 0.5 s against 2 s prints 0.25x.
    std::printf("\npieces / whole: %.2fx the time, %.4fx the heap\n", pieces.seconds / whole.seconds,
                static_cast<double>(pieces.peak_growth) / static_cast<double>(whole.peak_growth));
    if (!keep) fs::remove_all(dir);
    return 0;
}
