/*
 * Writes XML elements through one handle type, either into a pugixml tree or straight out as text.
 * A handle that has a writer forwards each call to it with its element id; otherwise it acts on
 * its tree node. The writer keeps the open elements as a stack, and the ids decide which of them a
 * call may still touch: opening a child first closes whatever lies above its parent. Texts and
 * attribute values are escaped on the way into the buffer, while names go out as given and must be
 * valid XML names. The buffer is handed on as elements close and at the end.
 */
#include "platform/xmlnode.hpp"

#include <string>

#include "platform/byte_scan.hpp"
#include "platform/errors.hpp"
#include "platform/utf8.hpp"

namespace ledgra::platform {

namespace {

constexpr std::string_view kReplacement = REPLACEMENT_CHARACTER;
// The buffer is handed on once it holds this many bytes (1 MiB). The size is checked only when an
// element closes, so a piece can be larger.
constexpr size_t kFlushSize = 1 << 20;

// Plain printable ASCII needs no escaping and no check.
bool plain(unsigned char c, bool attribute) {
    // Tab, line feed and carriage return are not plain: they are allowed, but take the slower path
    // through xml_char_length.
    return c >= 0x20 && c < 0x80 && c != '&' && c != '<' && c != '>' && (!attribute || c != '"');
}

// Where the run of whole plain eight-byte words from `at` ends.
size_t plain_words_from(std::string_view s, size_t at, bool attribute) {
    using namespace byte_scan;
    const unsigned char quote = attribute ? '"' : '&';  // '&' is checked anyway
    // Stops with up to seven bytes left, which the caller's byte loop takes: for 20 plain bytes
    // from 0 it returns 16.
    for (; at + 8 <= s.size(); at += 8) {
        uint64_t w = word_at(s, at);
        // A hit only ends the fast run, and the byte loop goes on from there. The test may
        // therefore stop early, but it must not pass over a byte that needs escaping or checking.
        if (has_below(w, 0x20) | has_high(w) | has_byte(w, '&') | has_byte(w, '<') | has_byte(w, '>') |
            has_byte(w, quote))
            break;
    }
    return at;
}

// Length of the UTF-8 sequence at s[i]: positive when XML 1.0 allows the
// character, negative (minus the length) for a well-formed sequence of a
// character it forbids, 0 for a byte that starts no sequence.
int xml_char_length(std::string_view s, size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') ? 1 : -1;
    uint32_t cp = 0;
    int len = utf8_sequence_length(s, i, cp);
    if (len == 0) return 0;
    // U+FFFE takes three bytes in UTF-8, so it gives -3: the caller skips all three and writes one
    // replacement.
    if (cp == 0xFFFE || cp == 0xFFFF || cp > 0x10FFFF) return -len;
    return len;
}

}  // namespace

size_t append_xml_escaped(std::string& out, std::string_view s, XmlEscaping how) {
    size_t replaced = 0;
    for (size_t i = 0; i < s.size();) {
        size_t run = plain_words_from(s, i, how.attribute);
        while (run < s.size() && plain(static_cast<unsigned char>(s[run]), how.attribute)) ++run;
        if (run > i) {
            out.append(s.data() + i, run - i);
            i = run;
            // Without this the switch would read past the end of the view.
            if (i == s.size()) break;
        }
        switch (s[i]) {
            case '&': out += "&amp;"; ++i; continue;
            case '<': out += "&lt;"; ++i; continue;
            case '>': out += "&gt;"; ++i; continue;
            // Reached for attribute values only; in other text the quote is plain and was copied
            // with the run.
            case '"': out += "&quot;"; ++i; continue;
            case '\r':
                // Leaves the switch, not the loop: xml_char_length allows the carriage return, so
                // it is copied as it is.
                if (!how.carriage_return) break;
                out += "&#13;";
                ++i;
                continue;
            default: break;
        }
        int len = xml_char_length(s, i);
        if (len > 0) {
            out.append(s.data() + i, static_cast<size_t>(len));
            i += static_cast<size_t>(len);
        } else {
            out += kReplacement;
            ++replaced;
            // A byte that starts no sequence is skipped alone, so the loop always moves on and
            // each such byte counts as one replacement.
            i += len < 0 ? static_cast<size_t>(-len) : 1;
        }
    }
    return replaced;
}

// ---- XmlNode ----

XmlNode XmlNode::append_child(std::string_view name) const {
    if (writer_) return XmlNode(*writer_, writer_->open(id_, name));
    pugi::xml_node dom = dom_;
    // pugixml wants a zero-terminated name, which a string_view does not promise; hence the copy.
    return XmlNode(dom.append_child(std::string(name).c_str()));
}

// Nothing is written before this call: append_attribute only makes a handle. The handle refers to
// the node and to the name's characters, so both must still be alive here.
void XmlNode::Attribute::set_value(std::string_view value) {
    if (node_.writer_) {
        node_.writer_->attribute(node_.id_, name_, value);
        return;
    }
    pugi::xml_node dom = node_.dom_;
    dom.append_attribute(std::string(name_).c_str()).set_value(value.data(), value.size());
}

void XmlNode::Text::set(std::string_view value) {
    if (node_.writer_) {
        node_.writer_->text(node_.id_, value);
        return;
    }
    pugi::xml_node dom = node_.dom_;
    dom.text().set(value.data(), value.size());
}

// ---- XmlTextWriter ----

XmlTextWriter::XmlTextWriter(std::function<void(std::string_view)> flush, std::string_view declaration)
    : flush_(std::move(flush)) {
    // Room for twice the flush size, so that text running past the threshold before the next
    // element closes seldom forces the buffer to grow.
    out_.reserve(flush_ ? 2 * kFlushSize : 1 << 16);
    out_ += declaration;
    out_ += '\n';
}

void XmlTextWriter::escape(std::string_view s, bool attribute) {
    replaced_ += append_xml_escaped(out_, s, {.attribute = attribute});
}

// Only the innermost open element can still take attributes or text, since the output behind it is
// already written. The document, id 0, is never on the stack and is refused too.
XmlTextWriter::Open& XmlTextWriter::top_checked(uint32_t node, const char* what) {
    if (depth_ == 0 || top().id != node)
        throw RuntimeError(std::string("XML text written out of order: ") + what + " of a finished element");
    return top();
}

// The element on top gets content: its start tag ends, and a text it
// already had goes on a line of its own.
void XmlTextWriter::start_content_of_top() {
    Open& top = this->top();
    if (top.has_children) return;
    top.has_children = true;
    out_ += ">\n";
    if (!top.text.empty()) {
        // The depth counts the top element itself, so its content lands one level deeper: two
        // blanks for text in the root.
        out_.append(2 * depth_, ' ');
        escape(top.text, false);
        out_ += '\n';
        top.text.clear();
    }
}

void XmlTextWriter::close_top() {
    Open& top = this->top();
    // The start tag still lacks its closing bracket here, because open() leaves it off until it is
    // known what follows.
    if (!top.has_children) {
        if (top.text.empty()) {
            out_ += "/>\n";
        } else {
            out_ += '>';
            escape(top.text, false);
            out_ += "</";
            out_ += top.name;
            out_ += ">\n";
        }
    } else {
        out_.append(2 * (depth_ - 1), ' ');
        out_ += "</";
        out_ += top.name;
        out_ += ">\n";
    }
    --depth_;
    // Flushing only after an end tag means each piece ends with a whole line.
    maybe_flush();
}

// Parent 0 is the document, so it closes everything. An id that is not on the stack also closes
// every open element before the error is thrown.
void XmlTextWriter::close_until(uint32_t node) {
    while (depth_ != 0 && top().id != node) close_top();
    if (node != 0 && depth_ == 0) throw RuntimeError("XML text written out of order: child of a finished element");
}

uint32_t XmlTextWriter::open(uint32_t parent, std::string_view name) {
    close_until(parent);
    if (depth_ != 0) start_content_of_top();
    out_.append(2 * depth_, ' ');
    out_ += '<';
    out_ += name;
    uint32_t id = next_id_++;
    // Slots stay for the next element at the same depth, so their texts
    // keep their room.
    if (depth_ == stack_.size()) stack_.emplace_back();
    // Taken after emplace_back, which may move the slots. A reused slot still holds its former
    // element's data, so each field is set again.
    Open& slot = stack_[depth_++];
    slot.id = id;
    slot.name.assign(name);
    slot.text.clear();
    slot.has_children = false;
    return id;
}

void XmlTextWriter::attribute(uint32_t node, std::string_view name, std::string_view value) {
    Open& top = top_checked(node, "attribute");
    // A held-back text counts as content even though it has not reached the buffer yet.
    if (top.has_children || !top.text.empty())
        throw RuntimeError("XML text written out of order: attribute after content");
    out_ += ' ';
    out_ += name;
    out_ += "=\"";
    escape(value, true);
    out_ += '"';
}

void XmlTextWriter::text(uint32_t node, std::string_view value) {
    Open& top = top_checked(node, "text");
    if (top.has_children) {
        out_.append(2 * depth_, ' ');
        escape(value, false);
        out_ += '\n';
    } else {
        // Held back until a child or the end tag shows which layout it needs. A second text before
        // the first child replaces the first one; after a child, each text gets its own line.
        top.text.assign(value);
    }
}

void XmlTextWriter::maybe_flush() {
    if (flush_ && out_.size() >= kFlushSize) {
        // The callback must use or copy the view before it returns, as the buffer is cleared right
        // after.
        flush_(out_);
        out_.clear();
    }
}

std::string XmlTextWriter::finish() {
    while (depth_ != 0) close_top();
    if (flush_) {
        // May pass an empty piece, when closing the last element has just flushed the buffer.
        flush_(out_);
        out_.clear();
        return {};
    }
    return std::move(out_);
}

}  // namespace ledgra::platform
