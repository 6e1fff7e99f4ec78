#include "platform/rpc/document_encoding.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "platform/rpc/xmlrpc.hpp"
#include "platform/byte_scan.hpp"
#include "platform/number_text.hpp"
#include "platform/utf8.hpp"

namespace ledgra::platform::rpc {

namespace {

using Layout = DocumentEncoding::Layout;

constexpr std::string_view UTF8_MARK = "\xEF\xBB\xBF";

Layout layout_of(std::string_view body) {
    using namespace std::string_view_literals;
    static constexpr std::pair<std::string_view, Layout> STARTS[] = {
        {UTF8_MARK, {1, false, 3}},
        {"\0\0\xFE\xFF"sv, {4, true, 4}},
        // Before UTF-16's little-endian mark, which begins the same.
        {"\xFF\xFE\0\0"sv, {4, false, 4}},
        {"\xFE\xFF"sv, {2, true, 2}},
        {"\xFF\xFE"sv, {2, false, 2}},
        {"\0\0\0<"sv, {4, true, 0}},
        {"<\0\0\0"sv, {4, false, 0}},
        {"\0<\0?"sv, {2, true, 0}},
        {"<\0?\0"sv, {2, false, 0}},
    };
    // A body that starts as almost every request does is compared no further.
    if (body.size() > 1 && body[0] == '<' && body[1] != '\0') return {};
    for (const auto& [start, layout] : STARTS)
        if (body.starts_with(start)) return layout;
    return {};
}

// The code unit at `index` after the byte order mark, of a document of at
// least that many units.
uint32_t unit_at(std::string_view body, const Layout& layout, size_t index) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(body.data()) + layout.mark + index * layout.width;
    uint32_t unit = 0;
    for (unsigned i = 0; i < layout.width; ++i)
        unit |= uint32_t{bytes[layout.big_endian ? i : layout.width - 1 - i]} << 8 * (layout.width - 1 - i);
    return unit;
}

size_t units_of(std::string_view body, const Layout& layout) { return (body.size() - layout.mark) / layout.width; }

// The start of a document of wider code units as ASCII text, up to the end
// of its first markup: enough to read an XML declaration, however long.
std::string ascii_start(std::string_view body, const Layout& layout) {
    std::string text;
    for (size_t i = 0, units = units_of(body, layout); i < units; ++i) {
        const uint32_t unit = unit_at(body, layout, i);
        if (unit == 0 || unit > 0x7F) break;
        text += static_cast<char>(unit);
        if (unit == '>') break;
    }
    return text;
}

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// What an encoding's name is written in after its first letter; the rest
// of its shape is left to the lookup, which refuses any name it does not know.
bool is_name_char(char c) { return is_letter(c) || is_digit(c) || c == '.' || c == '_' || c == '-'; }

// Whether `text` opens with an instruction named "xml", in any case: one
// whose name only begins so ("xml-stylesheet") is no declaration.
bool opens_with_declaration(std::string_view text) {
    if (text.size() < 6 || !text.starts_with("<?") || (!is_xml_blank(text[5]) && text[5] != '?')) return false;
    for (size_t i = 0; i < 3; ++i)
        if ((text[2 + i] | ' ') != "xml"[i]) return false;
    return true;
}

// The XML declaration at the start of a document's text, read as XML writes
// it: its version, then an encoding and a standalone pseudo-attribute, each
// optional, in that order. A declaration that does not follow that is
// refused: the encoding it meant cannot be known, and a guess could change
// the document's text unseen.
class DeclarationReader {
public:
    // `text` is the document's start after its byte order mark, in ASCII.
    DeclarationReader(std::string_view text, const Layout& layout) : text_(text), layout_(layout) {}

    // The encoding name the declaration gives, if there is one that gives
    // one. Throws MessageError, naming the offset, for a malformed one.
    std::optional<std::string_view> encoding_name() {
        if (!text_.starts_with("<?")) return std::nullopt;
        // Most requests begin with one of these (our encoder's, Python's client's).
        if (text_.starts_with(R"(<?xml version="1.0"?>)") || text_.starts_with("<?xml version='1.0'?>"))
            return std::nullopt;
        if (!opens_with_declaration(text_)) return std::nullopt;
        at_ = 2;
        expect("xml");  // in another case, a name XML reserves and never gives an instruction
        if (!skip_spaces() || !take("version")) refuse();
        const std::string_view version = value<is_version_char>();
        const bool version_1 = version.size() > 2 && version.starts_with("1.");
        if (!version_1 || !std::all_of(version.begin() + 2, version.end(), is_digit)) refuse_at(version);
        std::optional<std::string_view> name;
        bool spaced = skip_spaces();
        if (spaced && take("encoding")) {
            name = value<is_name_char>();
            if (name->empty() || !is_letter(name->front())) refuse_at(*name);
            spaced = skip_spaces();
        }
        if (spaced && take("standalone")) {
            const std::string_view standalone = value<is_letter>();
            if (standalone != "yes" && standalone != "no") refuse_at(standalone);
            skip_spaces();
        }
        expect("?>");
        return name;
    }

private:
    static bool is_version_char(char c) { return is_digit(c) || c == '.'; }

    [[noreturn]] void refuse() const {
        throw MessageError(
            fmt::format("the XML declaration is malformed at offset {}", layout_.mark + at_ * layout_.width));
    }

    // Refused where `part`, a value read, begins.
    [[noreturn]] void refuse_at(std::string_view part) {
        at_ = static_cast<size_t>(part.data() - text_.data());
        refuse();
    }

    bool take(std::string_view word) {
        if (!text_.substr(at_).starts_with(word)) return false;
        at_ += word.size();
        return true;
    }

    void expect(std::string_view word) {
        if (!take(word)) refuse();
    }

    // Whether there were any.
    bool skip_spaces() {
        const size_t from = at_;
        while (at_ < text_.size() && is_xml_blank(text_[at_])) ++at_;
        return at_ > from;
    }

    // A pseudo-attribute's value after its name: '=', then the characters
    // `allowed` takes, in quotes.
    template <bool (*allowed)(char)>
    std::string_view value() {
        skip_spaces();
        expect("=");
        skip_spaces();
        if (at_ == text_.size() || (text_[at_] != '"' && text_[at_] != '\'')) refuse();
        const char quote = text_[at_++];
        const size_t from = at_;
        while (at_ < text_.size() && allowed(text_[at_])) ++at_;
        const std::string_view read = text_.substr(from, at_ - from);
        expect({&quote, 1});
        return read;
    }

    std::string_view text_;
    const Layout& layout_;
    size_t at_ = 0;
};

enum class Charset { Utf8, Ascii, Latin1, Utf16, Utf16Le, Utf16Be, Utf32, Utf32Le, Utf32Be, Other };

// Names are compared as XML asks, ignoring case, and here also ignoring
// '-' and '_', as clients spell them ("ISO-8859-1", "latin-1", "utf_16_le").
Charset charset_named(std::string_view name) {
    static constexpr std::pair<std::string_view, Charset> NAMES[] = {
        {"utf8", Charset::Utf8},       {"usascii", Charset::Ascii},   {"ascii", Charset::Ascii},
        {"iso88591", Charset::Latin1}, {"latin1", Charset::Latin1},   {"l1", Charset::Latin1},
        {"utf16", Charset::Utf16},     {"utf16le", Charset::Utf16Le}, {"utf16be", Charset::Utf16Be},
        {"utf32", Charset::Utf32},     {"utf32le", Charset::Utf32Le}, {"utf32be", Charset::Utf32Be},
    };
    char key[16];
    size_t length = 0;
    for (char c : name) {
        if (c == '-' || c == '_') continue;
        if (length == sizeof key) return Charset::Other;
        key[length++] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    }
    for (const auto& [known, charset] : NAMES)
        if (std::string_view(key, length) == known) return charset;
    return Charset::Other;
}

// The encoding a document is read in, as a refusal names it. `declared` is
// the name its declaration gives, if any.
std::string encoding_named(const Layout& layout, std::optional<std::string_view> declared) {
    if (declared) return fmt::format("the declared encoding '{}'", *declared);
    if (layout.width == 1)
        return layout.mark ? "the encoding 'UTF-8' its byte order mark gives" : "the default encoding 'UTF-8'";
    return fmt::format("the encoding 'UTF-{}{}' its byte order mark gives", 8 * layout.width,
                       layout.big_endian ? "BE" : "LE");
}

// Refuses a document of single bytes read as UTF-8 (or, `ascii_only`, as
// US-ASCII) at its first byte that starts no character of that encoding: the
// parser would pass it on as it came, and the reports write U+FFFD for it.
// Most bodies are all ASCII, passed over eight bytes at a time.
void refuse_bytes_not_in(std::string_view body, const Layout& layout, std::optional<std::string_view> declared,
                         bool ascii_only = false) {
    const size_t at = ascii_only ? ascii_end(body, layout.mark) : utf8_end(body, layout.mark);
    if (at == body.size()) return;
    throw MessageError(fmt::format("byte 0x{:02X} at offset {} is not in {}", static_cast<uint8_t>(body[at]), at,
                                   encoding_named(layout, declared)));
}

// Refuses a document of UTF-16 or UTF-32 code units that holds what no
// character of that encoding is written as: a surrogate outside a pair (in
// UTF-32, any), a unit above U+10FFFF, or part of a unit at the end. The
// conversion would drop it or keep it unseen, so that the text read would
// not be the one sent. `declared` is the name the declaration gives, if any.
void refuse_broken_units(std::string_view body, const Layout& layout, std::optional<std::string_view> declared) {
    auto refuse = [&](std::string_view what, size_t unit_index) {
        throw MessageError(fmt::format("{} at offset {} is not in {}", what, layout.mark + unit_index * layout.width,
                                       encoding_named(layout, declared)));
    };
    const size_t units = units_of(body, layout);
    for (size_t i = 0; i < units; ++i) {
        const uint32_t unit = unit_at(body, layout, i);
        const bool surrogate = unit >= 0xD800 && unit <= 0xDFFF;
        if (!surrogate && unit <= 0x10FFFF) continue;
        // In UTF-16 a leading surrogate and a trailing one are one character.
        if (layout.width == 2 && unit <= 0xDBFF && i + 1 < units && (unit_at(body, layout, i + 1) & 0xFC00) == 0xDC00) {
            ++i;
            continue;
        }
        refuse(fmt::format("code unit 0x{:0{}X}", unit, 2 * layout.width), i);
    }
    if ((body.size() - layout.mark) % layout.width != 0) refuse("part of a code unit", units);
}

// Refuses a document that holds what its encoding writes no character as:
// in bytes or in wider units, as it is written.
void refuse_what_is_not_in(std::string_view body, const Layout& layout, std::optional<std::string_view> declared,
                           bool ascii_only = false) {
    if (layout.width == 1)
        refuse_bytes_not_in(body, layout, declared, ascii_only);
    else
        refuse_broken_units(body, layout, declared);
}

// The encoding to read the document in: the one its byte order mark or its
// declaration names, else UTF-8. A malformed declaration, one that names an
// encoding not read here, or one the document's bytes are not in, is
// refused rather than read as something it is not. `start` is its text
// after the byte order mark, in ASCII.
using Form = DocumentEncoding::Form;

Form form_of(const Layout& layout) { return layout.width == 1 ? Form::Utf8 : Form::Wide; }

Form encoding_of(std::string_view body, const Layout& layout, std::string_view start) {
    const std::optional<std::string_view> name = DeclarationReader(start, layout).encoding_name();
    const bool bytes = layout.width == 1, pairs = layout.width == 2, quads = layout.width == 4;
    if (!name) {
        // Without a byte order mark, even a body whose start looks wider is UTF-8.
        if (layout.mark == 0) {
            refuse_bytes_not_in(body, Layout{}, name);
            return Form::Utf8;
        }
        refuse_what_is_not_in(body, layout, name);
        return form_of(layout);
    }
    const bool le = !layout.big_endian;
    bool fits = false;
    const Charset charset = charset_named(*name);
    switch (charset) {
        case Charset::Utf8: fits = bytes; break;
        // Read as UTF-8, of which it is the part below 0x80.
        case Charset::Ascii: fits = bytes; break;
        case Charset::Latin1:
            // Its bytes above 0x7F are characters of their own, so a UTF-8 byte order mark cannot start it.
            if (bytes && layout.mark == 0) return Form::Latin1;
            break;
        case Charset::Utf16: fits = pairs; break;
        case Charset::Utf16Le: fits = pairs && le; break;
        case Charset::Utf16Be: fits = pairs && !le; break;
        case Charset::Utf32: fits = quads; break;
        case Charset::Utf32Le: fits = quads && le; break;
        case Charset::Utf32Be: fits = quads && !le; break;
        case Charset::Other:
            // A name is short; a longer one is shown in part.
            throw MessageError(fmt::format("unsupported encoding '{}'", name->substr(0, 64)));
    }
    if (!fits) throw MessageError(fmt::format("the document is not in its declared encoding '{}'", *name));
    refuse_what_is_not_in(body, layout, name, charset == Charset::Ascii);
    return form_of(layout);
}

// A raw character the parser is given as U+FFFD: one XML 1.0 cannot hold
// (a control character but tab, line feed and carriage return; U+FFFE;
// U+FFFF). Common clients send them unescaped, and refusing the call would
// lose it. Every form of the document reads this one rule.
bool is_replaced(uint32_t c) { return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0xFFFE || c == 0xFFFF; }

// The bytes of the character of UTF-8 text `s` at `i` when it is_replaced,
// else 0. Of the characters is_replaced takes, the controls are one byte
// and U+FFFE and U+FFFF three, beginning with 0xEF.
size_t replaced_length_at(std::string_view s, size_t i) {
    const auto byte = [&](size_t at) { return static_cast<uint8_t>(s[at]); };
    if (byte(i) < 0x80) return is_replaced(byte(i)) ? 1 : 0;
    if (byte(i) != 0xEF || i + 2 >= s.size()) return 0;
    const uint32_t c = uint32_t{byte(i) & 0x0Fu} << 12 | uint32_t{byte(i + 1) & 0x3Fu} << 6 | (byte(i + 2) & 0x3Fu);
    return is_replaced(c) ? 3 : 0;
}

// The offset of the first character of UTF-8 text `s` from `from` on that
// is_replaced, s.size() when there is none. Eight bytes at a time: such a
// character begins with a byte below 0x20 or with 0xEF (replaced_length_at),
// so a word with neither (most of them; a line end is one) is passed over whole.
size_t replaced_at(std::string_view s, size_t from) {
    using namespace byte_scan;
    size_t at = from;
    for (; at + 8 <= s.size(); at += 8) {
        const uint64_t word = word_at(s, at);
        if (has_below(word, 0x20) || has_byte(word, 0xEF))
            for (size_t i = at; i < at + 8; ++i)
                if (replaced_length_at(s, i)) return i;
    }
    for (; at < s.size(); ++at)
        if (replaced_length_at(s, at)) return at;
    return s.size();
}

// The bytes character `c` takes in the text the parser reads.
size_t utf8_length(uint32_t c) {
    if (is_replaced(c)) return REPLACEMENT_CHARACTER.size();
    return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

void append_character(std::string& out, uint32_t c) {
    if (is_replaced(c)) {
        out += REPLACEMENT_CHARACTER;
        return;
    }
    auto byte = [&](uint32_t b) { out += static_cast<char>(static_cast<uint8_t>(b)); };
    if (c < 0x80) return byte(c);
    if (c < 0x800) return byte(0xC0 | c >> 6), byte(0x80 | (c & 0x3F));
    if (c < 0x10000) return byte(0xE0 | c >> 12), byte(0x80 | (c >> 6 & 0x3F)), byte(0x80 | (c & 0x3F));
    byte(0xF0 | c >> 18), byte(0x80 | (c >> 12 & 0x3F)), byte(0x80 | (c >> 6 & 0x3F)), byte(0x80 | (c & 0x3F));
}

// The character of a document of UTF-16 or UTF-32 code units, already
// checked to hold only characters, at unit `i`; `i` is moved past a pair.
uint32_t wide_character_at(std::string_view body, const Layout& layout, size_t& i) {
    const uint32_t c = unit_at(body, layout, i);
    if (layout.width == 2 && c >= 0xD800 && c <= 0xDBFF)
        return 0x10000 + ((c - 0xD800) << 10) + (unit_at(body, layout, ++i) - 0xDC00);
    return c;
}

// A document of UTF-16 or UTF-32 code units, already checked to hold only
// characters, written in UTF-8 without its byte order mark.
void append_wide_as_utf8(std::string& out, std::string_view body, const Layout& layout) {
    const size_t units = units_of(body, layout);
    out.reserve(units * 3 / 2);
    for (size_t i = 0; i < units; ++i) append_character(out, wide_character_at(body, layout, i));
}

}  // namespace

DocumentEncoding::DocumentEncoding(std::string_view body) : layout_(layout_of(body)) {
    // A wider document's start is read as text first.
    if (layout_.width == 1)
        read_start(body, body.substr(layout_.mark));
    else
        read_start(body, ascii_start(body, layout_));
}

void DocumentEncoding::read_start(std::string_view body, std::string_view start) {
    form_ = encoding_of(body, layout_, start);
}

std::string_view DocumentEncoding::text_in_utf8(std::string_view body, std::string& storage) const {
    if (form_ == Form::Wide) {
        // The byte order mark is written too, as UTF-8's, so that a U+FEFF
        // after it stays a character, as it is in a UTF-8 document, and is
        // not taken for the mark.
        if (layout_.mark) storage = UTF8_MARK;
        append_wide_as_utf8(storage, body, layout_);
        return storage;
    }
    if (form_ == Form::Latin1) {
        storage.reserve(body.size() + body.size() / 8);
        for (char c : body) append_character(storage, static_cast<uint8_t>(c));
        return storage;
    }
    size_t at = replaced_at(body, 0);
    if (at == body.size()) return body;
    storage.reserve(body.size() + 16);
    size_t from = 0;
    for (; at < body.size(); at = replaced_at(body, from)) {
        storage.append(body.substr(from, at - from));
        storage += REPLACEMENT_CHARACTER;
        from = at + replaced_length_at(body, at);
    }
    storage.append(body.substr(from));
    return storage;
}

size_t DocumentEncoding::body_offset(std::string_view body, size_t text_offset) const {
    // The text's characters are walked beside the body's, each one's bytes
    // in the text summed until the next would pass the offset.
    size_t text = 0;
    if (form_ == Form::Wide) {
        if (layout_.mark) {
            if (text_offset < UTF8_MARK.size()) return 0;
            text = UTF8_MARK.size();
        }
        for (size_t i = 0, units = units_of(body, layout_); i < units; ++i) {
            const size_t first = i;
            const size_t length = utf8_length(wide_character_at(body, layout_, i));
            if (text + length > text_offset) return layout_.mark + first * layout_.width;
            text += length;
        }
        return layout_.mark + units_of(body, layout_) * layout_.width;
    }
    size_t at = 0;
    while (at < body.size()) {
        size_t bytes = 1, length = 1;
        if (form_ == Form::Latin1)
            length = utf8_length(static_cast<uint8_t>(body[at]));
        else if (const size_t replaced = replaced_length_at(body, at))
            bytes = replaced, length = REPLACEMENT_CHARACTER.size();
        if (text + length > text_offset) break;
        text += length;
        at += bytes;
    }
    return at;
}

}  // namespace ledgra::platform::rpc
