// Turns an XML element tree into report text: an XML declaration, two-blank
// indentation, one element per line, texts inline.
#pragma once

#include <cstddef>
#include <string>

#include <pugixml.hpp>

namespace ledgra::platform {

struct XmlText {
    std::string text;
    // Characters that XML 1.0 cannot hold (control characters, broken UTF-8,
    // U+FFFE/U+FFFF) are written as U+FFFD; this counts them.
    size_t replaced = 0;
};

XmlText pretty_xml(const pugi::xml_node& root);

// Writes `content` to `path` through a temporary file in the same folder
// that is renamed into place, so a reader never sees half a file. Throws
// OSError naming the path on failure.
void write_file_atomically(const std::string& path, const std::string& content);

}  // namespace ledgra::platform
