// The run's records for the test-management service: one global record,
// one result record per testcase and subtest, one summary record, each
// made by the test-management library's record types from the report tree.
// Reads the tree and changes nothing in it.
#pragma once

#include <string>
#include <vector>

#include "containers/testsuite.hpp"
#include "platform/vemo/vemo_library.hpp"
#include "testscript/verdictcore.hpp"

namespace ledgra {

using platform::vemo::Record;
using platform::vemo::VemoLibrary;

struct VemoResults {
    Record global;
    std::vector<Record> results;
    Record summary;
};

class VemoRecords {
public:
    // `test_host`: the name of the machine that runs the server.
    VemoRecords(const VemoLibrary& library, std::string test_host);

    // The global record; the result records of each testscript's testcases
    // in start order, each testcase's subtests before the testcase itself;
    // the summary record.
    VemoResults generate_vemo_results(const TestSuite& suite) const;
    // The result record of a testcase or subtest.
    Record get_vemo_resultrecord(const VerdictCore& test) const;

private:
    Record global_record(const TestSuite& suite) const;
    Record summary_record(const TestSuite& suite) const;

    const VemoLibrary& library_;
    std::string test_host_;
};

// Writes each NUL character in the records' texts (values at any depth) as
// U+FFFD, so that a reader of the results file that takes texts as C strings
// gets them whole. Returns how many were replaced.
size_t replace_nul_characters(VemoResults& records);

// A test's diag texts, section by section: below each section every step's
// texts come after those of its own sub-steps, siblings in list order, and
// the section's own texts come last. The walk keeps its own stack, so steps
// nested to any depth cost no call depth.
std::vector<std::string> diag_texts(const VerdictCore& test);

}  // namespace ledgra
