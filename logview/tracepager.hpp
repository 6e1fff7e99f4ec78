// The HTML log-view page of one run: every testscript with its common
// setup sections, testcases and common cleanup sections, each section with
// the stretch of the log file it wrote, and the run's verdict and totals,
// rendered through the page template "log_view_template.html". Reads the
// report tree and changes nothing; keeps nothing between calls.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/framework.hpp"
#include "toplevel/ledgranode.hpp"

namespace ledgra {

inline constexpr std::string_view LOG_VIEW_TEMPLATE = "log_view_template.html";

// What a page met on its way that its caller may want to report.
struct PageNotes {
    // Bytes of broken UTF-8 in the excerpts, written as U+FFFD.
    size_t replaced = 0;
    // "<log file> from byte <begin>" of the first excerpt that had some.
    std::string first_repaired;
    // NUL characters in a client's texts on the page, written as U+FFFD: a
    // browser would drop them. Excerpts keep the bytes of their log.
    size_t nul_replaced = 0;
};

// The page map: `testscripts`, `context`, `runtime`, `date`,
// `overall_result`, `total_pass`, `total_fail`, `end_time`, in this order.
// `context` must be the testsuite element (AttributeError for an element
// without `taskrun` or `summary`). Fails, with nothing built, when a
// section's log file cannot be read (missing, not a regular file, empty
// path) or its offsets are not whole numbers or `begin` is negative.
Map log_view_page_map(const NodePtr& context, PageNotes* notes = nullptr);

// The run's verdict: Passed, combined with the result of each counter of
// failed, errored, aborted, blocked and skipped that is not 0.
platform::ResultValue get_overall_result(const platform::ResultCounter& summary);

// The stop time rounded up to the next whole second when it has a fraction.
DateTime log_view_end_time(DateTime stoptime);

// The page as text.
std::string generate_html(const NodePtr& context, PageNotes* notes = nullptr);
// The same page handed to `sink` in pieces of about 64 KiB, so that it
// can be written out without being held whole; each excerpt is copied from
// its log file in bounded pieces when the page reaches it, so no log is held
// whole either. Nothing reaches `sink` before every excerpt's stretch has
// been found (the failures of the page map come first). A log cut short or
// replaced by another file since its stretch was found fails the page with
// OSError ("changed while the page was written"), possibly after part of
// the page reached `sink`.
void generate_html(const NodePtr& context, const std::function<void(std::string_view)>& sink,
                   PageNotes* notes = nullptr);

// Where the template is loaded from: "logview/templates" in the folder of
// this library, so it is found wherever the libraries are.
std::filesystem::path log_view_template_path();

}  // namespace ledgra
