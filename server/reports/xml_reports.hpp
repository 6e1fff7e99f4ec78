// The run's two XML reports: the detailed report (the whole tree under the
// top element) and the summary report (root `jobSummary`).
#pragma once

#include <string>

#include "platform/xmltext.hpp"
#include "toplevel/ledgra_root.hpp"

namespace ledgra {

inline constexpr std::string_view RESULTS_DETAILS_FILE = "ResultsDetails.xml";
inline constexpr std::string_view RESULTS_SUMMARY_FILE = "ResultsSummary.xml";

// Report text of the whole tree as it stands now.
platform::XmlText resultsdetails_text(Ledgra& root);
// The same text streamed into `file` piece by piece; returns the number of
// characters XML could not hold.
size_t write_resultsdetails(Ledgra& root, platform::AtomicFile& file);
// Report text of the summary of the current testsuite.
platform::XmlText resultssummary_text(Ledgra& root);

// A warning on the server's logger when characters that XML 1.0 cannot
// hold were written into `file` as U+FFFD.
void warn_replaced(size_t replaced, std::string_view file);

// Writes both files into `logsdir`, each replaced whole (the caller flushes
// the folder after); the summary is not attempted when the detailed report
// fails. Characters XML cannot hold are written as U+FFFD and reported in a
// warning on the server's logger.
void write_xml_reports(Ledgra& root, const std::string& logsdir);

}  // namespace ledgra
