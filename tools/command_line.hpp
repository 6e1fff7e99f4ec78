// The command line of a tool or benchmark, read by CLI11 into the options
// and positionals of `app`. -h/--help prints the help on standard output and
// the program ends with status 0; an argument it cannot read (no number
// where one is wanted, one too many, an unknown option) is refused with the
// usage on standard error and status 2.
#pragma once

#include <charconv>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

namespace ledgra::tools {

// A count: a whole number of 1 or more.
inline const CLI::Validator Count(
    [](std::string& text) -> std::string {
        long long value = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error == std::errc() && end == text.data() + text.size() && value >= 1) return "";
        return "not a whole number of 1 or more: " + text;
    },
    "COUNT");

// The "Usage: ..." line of the help.
inline std::string usage(const CLI::App& app) {
    const std::string help = app.help();
    const size_t begin = help.find("Usage:");
    if (begin == std::string::npos) return "Usage: " + app.get_name() + "\n";
    return help.substr(begin, help.find('\n', begin) + 1 - begin);
}

// The status the program ends with, or none when it is to run.
inline std::optional<int> read_command_line(CLI::App& app, int argc, char** argv) {
    app.name(std::filesystem::path(argc > 0 ? argv[0] : "program").filename().string());
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success&) {  // help asked for
        std::cout << app.help();
        return 0;
    } catch (const CLI::ParseError& e) {
        std::cerr << usage(app) << app.get_name() << ": error: " << e.what() << "\n";
        return 2;
    }
    return std::nullopt;
}

}  // namespace ledgra::tools
