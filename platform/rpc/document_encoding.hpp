// How a message's bytes are to be read: in the encoding its byte order mark
// or its XML declaration gives, else in UTF-8, as XML reads a document.
// Kept out of the codec's file: code added there changed how the compiler
// laid out the decoder's hot functions, a few instructions more a member.
#pragma once

#include <cstddef>
#include <string_view>

#include <pugixml.hpp>

namespace ledgra::platform::rpc {

class DocumentEncoding {
public:
    // Throws MessageError for a malformed XML declaration, one that names an
    // encoding not read here (any but UTF-8, UTF-16, UTF-32, ISO-8859-1 and
    // US-ASCII), or a document whose bytes are not in its encoding.
    explicit DocumentEncoding(std::string_view body);

    // Throws MessageError when `document`, parsed with its declarations
    // kept, holds one that is not at the very start of the body (only a
    // byte order mark may stand before it): the encoding it names was not
    // the one the body was read in.
    void refuse_late_declaration(const pugi::xml_document& document) const;

    // The encoding pugixml is to read the document in (it gives UTF-8).
    pugi::xml_encoding read_as() const { return read_as_; }
    // Whether the document's text holds `ascii`, written in its code units.
    bool holds(std::string_view body, std::string_view ascii) const;

    // How the document stores its characters, as its first bytes tell: a
    // byte order mark, or "<?" written in two or four bytes a character.
    // Anything else is read a byte at a time.
    struct Layout {
        pugi::xml_encoding encoding = pugi::encoding_utf8;
        unsigned width = 1;  // bytes a code unit
        bool big_endian = false;
        size_t mark = 0;  // bytes of the byte order mark
    };

private:
    // `start` is the body's text after its byte order mark, in ASCII.
    void read_start(std::string_view body, std::string_view start);

    Layout layout_;
    bool declared_ = false;  // the body opens with a declaration
    pugi::xml_encoding read_as_ = pugi::encoding_utf8;
};

}  // namespace ledgra::platform::rpc
