// Report text of an in-memory XML tree, and whole-file replacement.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace ledgra::platform {

struct XmlText {
    std::string text;
    // Characters that XML 1.0 cannot hold, written as U+FFFD.
    size_t replaced = 0;
};

// The tree under `root` in the layout of XmlTextWriter (xmlnode.hpp).
XmlText pretty_xml(const pugi::xml_node& root);

// A file that appears whole or not at all: written to a temporary file in
// the same folder and renamed into place by `commit`; dropped otherwise.
// Failures throw OSError naming the path.
class AtomicFile {
public:
    explicit AtomicFile(std::string path);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    void write(std::string_view data);
    void commit();

private:
    [[noreturn]] void fail(const char* what);
    std::string path_;
    std::string tmp_;
    int fd_ = -1;
};

void write_file_atomically(const std::string& path, std::string_view content);

}  // namespace ledgra::platform
