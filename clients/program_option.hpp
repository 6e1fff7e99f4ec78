// The command line of a demo program: at most one option of its own that
// takes one value, with a long and a short name (the short one may have
// several letters, such as "-sid"), and a help option. Everything else on
// the line (the connection options the client proxy reads, unknown options,
// stray words) passes without complaint.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace ledgra::clients {

struct OwnOption {
    std::string long_name;   // "--tcid"
    std::string short_name;  // "-t"
    std::string help;        // "tcid to be used by the testcase"
};

struct OptionParse {
    std::string value;               // the option's value; empty when absent or given empty
    std::optional<int> exit_status;  // set when the program ends here (help: 0, error: 2)
};

// Reads `option` from `args` (the program name first): `--long VALUE`,
// `--long=VALUE`, `-s VALUE`, `-s=VALUE`, and for a one-letter short name
// also `-sVALUE`; the last one given wins. `-h`/`--help` prints the help
// into `out` and ends; an option without its value (last on the line, or
// followed by another option) prints the error into `err` and ends.
OptionParse parse_own_option(const std::vector<std::string>& args, const OwnOption& option, std::ostream& out,
                             std::ostream& err);

// For a program with no option of its own: `-h`/`--help` prints its usage,
// `about` (what it does) and the help option into `out`, and the program
// ends with the status returned; without them it runs (none is returned).
// Everything else on the line passes, as above.
std::optional<int> answer_help(const std::vector<std::string>& args, const std::string& about, std::ostream& out);

}  // namespace ledgra::clients
