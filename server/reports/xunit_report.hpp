// The JUnit-style view of a run: one test suite per testscript of the job
// run, one test case per section of it (common setup, verify and modify
// sections, testcases, common cleanup), written as "xunit.xml", with the
// one-table summary page "report.html" beside it.
#pragma once

#include <string>
#include <vector>

#include "platform/logging.hpp"
#include "platform/value.hpp"
#include "platform/xmltext.hpp"
#include "server/reports/junit_xml.hpp"
#include "toplevel/ledgra_root.hpp"

namespace ledgra {

inline constexpr std::string_view XUNIT_FILE = "xunit.xml";
inline constexpr std::string_view SUMMARY_PAGE_FILE = "report.html";
// The picture in the summary page's first cell.
inline constexpr std::string_view SUMMARY_PAGE_ICON = "http://www.zorvat.org/images/ledgra/report-48.png";

// The section's page in the result viewer: `lumet_url` of the request (the
// empty text when absent or nil) followed by "&t=<taskid>&tc=<section
// name>&top=tc", with "resultsviewer.faces" replaced by "Vantpane.jsp";
// an address that does not begin with "http" is given back unchanged.
std::string get_lumet_url(const Map& request, const Value& taskid, const Value& section_name);

// The suites of the current testsuite's job run. Logs a debug line for
// each section that declares no module.
std::vector<JUnitSuite> xunit_suites(const Ledgra& root, const Map& request, platform::Logger& log);

// The summary page: the run's title (a link to the result viewer when the
// request names one), its counters and its success rate. Client texts are
// HTML-escaped.
platform::XmlText summary_page(const Ledgra& root, const Map& request);

// Writes "xunit.xml", then "report.html", into `logsdir`, each replaced
// whole (the caller flushes the folder after); the page is not attempted
// when the JUnit document fails.
void write_xunit_report(const Ledgra& root, const Map& request, const std::string& logsdir, platform::Logger& log);

}  // namespace ledgra
