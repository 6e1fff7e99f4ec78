/*
 * Scans an argument list from left to right, skipping the program name in front, and turns it into
 * an option value or an exit status. Both entry points stop at a bare `--` and write only to the
 * streams they are given. Neither ends the process, so the caller must test the returned status
 * before it goes on. The helpers build the usage line, the help table and the error text from the
 * same option description, which keeps them in step.
 */
#include "clients/program_option.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace ledgra::clients {

namespace {

// The directory part is dropped, so "/opt/bin/demotrial" gives "demotrial"; an empty list has no
// front element to read and gives "program".
std::string program_name(const std::vector<std::string>& args) {
    return args.empty() ? "program" : std::filesystem::path(args.front()).filename().string();
}

// The placeholder for the value: "--tcid" gives "TCID". The long name needs a character other than
// a dash, or substr throws std::out_of_range.
std::string metavar(const OwnOption& option) {
    std::string name = option.long_name.substr(option.long_name.find_first_not_of('-'));
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
    return name;
}

std::string usage(const std::vector<std::string>& args, const OwnOption& option) {
    return "usage: " + program_name(args) + " [-h] [" + option.short_name + " " + metavar(option) + "]\n";
}

void print_help(const std::vector<std::string>& args, const OwnOption& option, std::ostream& out) {
    std::string names = option.short_name + " " + metavar(option) + ", " + option.long_name + " " + metavar(option);
    auto row = [](const std::string& left, const std::string& right) {
        std::string line = "  " + left;
        // Texts on the right start at column 24: "  -h, --help" has 12 characters and gets 12
        // blanks. A left part of 24 or more gets two blanks, so the columns never touch.
        line += line.size() < 24 ? std::string(24 - line.size(), ' ') : "  ";
        return line + right + "\n";
    };
    out << usage(args, option) << "\noptions:\n"
        << row("-h, --help", "show this help message and exit") << row(names, option.help)
        << "\nThe connection options --port PORT and --servername NAME name the report server.\n";
}

// A word that stands for an option rather than a value: "-x", "--x", but
// not "-" alone nor a negative number.
bool looks_like_option(const std::string& word) {
    if (word.size() < 2 || word[0] != '-') return false;
    // Only the character after the dash decides, so "-5", "-.5" and even "-5x" can be values.
    return !(std::isdigit(static_cast<unsigned char>(word[1])) || word[1] == '.');
}

bool asks_for_help(const std::string& word) { return word == "-h" || word == "--help"; }

}  // namespace

std::optional<int> answer_help(const std::vector<std::string>& args, const std::string& about, std::ostream& out) {
    for (size_t i = 1; i < args.size() && args[i] != "--"; ++i) {
        if (asks_for_help(args[i])) {
            out << "usage: " << program_name(args) << " [-h]\n\n"
                << about << "\n\noptions:\n  -h, --help            show this help message and exit\n";
            return 0;
        }
    }
    return std::nullopt;
}

OptionParse parse_own_option(const std::vector<std::string>& args, const OwnOption& option, std::ostream& out,
                             std::ostream& err) {
    OptionParse parse;
    const bool one_letter = option.short_name.size() == 2;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (word == "--") break;  // the rest are plain words
        if (asks_for_help(word)) {
            print_help(args, option, out);
            parse.exit_status = 0;
            return parse;
        }
        bool named = false;
        std::optional<std::string> attached;
        for (const std::string& name : {option.long_name, option.short_name}) {
            if (word == name) {
                named = true;
            } else if (word.starts_with(name + "=")) {
                named = true;
                attached = word.substr(name.size() + 1);
            }
        }
        // "-tabc" gives "abc". "-t=abc" was already taken by the loop above; without the `!named`
        // test its value would become "=abc".
        if (!named && one_letter && word.size() > 2 && word.starts_with(option.short_name) &&
            !word.starts_with("--")) {
            named = true;
            attached = word.substr(2);
        }
        if (!named) continue;
        if (attached) {
            parse.value = *attached;
        } else if (i + 1 < args.size() && !looks_like_option(args[i + 1])) {
            // Steps over the value, so that it is not examined as a word of its own. A value such
            // as "-x" has to be given attached, as in "--tcid=-x".
            parse.value = args[++i];
        } else {
            err << usage(args, option) << program_name(args) << ": error: argument " << option.short_name << "/"
                << option.long_name << ": expected one argument\n";
            parse.exit_status = 2;
            return parse;
        }
    }
    return parse;
}

}  // namespace ledgra::clients
