// How a message's bytes are to be read: in the encoding its byte order mark
// or its XML declaration gives, else in UTF-8, as XML reads a document.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ledgra::platform::rpc {

class DocumentEncoding {
public:
    // Throws MessageError for a malformed XML declaration, one that names an
    // encoding not read here (any but UTF-8, UTF-16, UTF-32, ISO-8859-1 and
    // US-ASCII), or a document whose bytes are not in its encoding.
    explicit DocumentEncoding(std::string_view body);

    // The document's text in UTF-8, as the parser reads it: `body` itself
    // when it is in UTF-8 already (its byte order mark, if any, kept) and
    // needs no change, else a copy made in `storage` (a UTF-16 or UTF-32
    // document's byte order mark written as UTF-8's). Each raw character XML
    // cannot hold (a control character below U+0020 but tab, line feed and
    // carriage return, NUL included; U+FFFE; U+FFFF) is read as U+FFFD:
    // common clients send them unescaped, and refusing the call would lose it.
    std::string_view text_in_utf8(std::string_view body, std::string& storage) const;

    // An offset in that text as one in the body, in bytes: where the
    // character it falls in starts there, or the body's end for one past the
    // text. Walks the body again, so it is for refusals only.
    size_t body_offset(std::string_view body, size_t text_offset) const;

    // How the document stores its characters, as its first bytes tell: a
    // byte order mark, or "<?" written in two or four bytes a character.
    // Anything else is read a byte at a time.
    struct Layout {
        unsigned width = 1;  // bytes a code unit
        bool big_endian = false;
        size_t mark = 0;  // bytes of the byte order mark
    };

    // How the document's bytes are read: as UTF-8 (US-ASCII being a part
    // of it), as ISO-8859-1, or as UTF-16 or UTF-32 in the layout's units.
    enum class Form { Utf8, Latin1, Wide };

private:
    // `start` is the body's text after its byte order mark, in ASCII.
    void read_start(std::string_view body, std::string_view start);

    Layout layout_;
    Form form_ = Form::Utf8;
};

}  // namespace ledgra::platform::rpc
