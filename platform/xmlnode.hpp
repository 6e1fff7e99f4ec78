// The XML element handle report elements write themselves into. It either
// builds an in-memory element tree (pugixml) or streams report text
// directly, so a large report never needs a whole tree in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

namespace ledgra::platform {

class XmlTextWriter;

class XmlNode {
public:
    class Attribute {
    public:
        void set_value(std::string_view value);

    private:
        friend class XmlNode;
        Attribute(const XmlNode& node, std::string_view name) : node_(node), name_(name) {}
        const XmlNode& node_;
        std::string_view name_;
    };
    class Text {
    public:
        void set(std::string_view value);

    private:
        friend class XmlNode;
        explicit Text(const XmlNode& node) : node_(node) {}
        const XmlNode& node_;
    };

    XmlNode() = default;
    // A node of an in-memory tree (a document counts as the node above its root).
    XmlNode(pugi::xml_node node) : dom_(node) {}
    XmlNode(XmlTextWriter& writer, uint32_t id) : writer_(&writer), id_(id) {}

    XmlNode append_child(std::string_view name) const;
    Attribute append_attribute(std::string_view name) const { return Attribute(*this, name); }
    Text text() const { return Text(*this); }

    // The tree node, or an empty one for streamed text.
    pugi::xml_node dom() const { return dom_; }
    operator pugi::xml_node() const { return dom_; }

private:
    pugi::xml_node dom_;
    XmlTextWriter* writer_ = nullptr;
    uint32_t id_ = 0;
};

// What escaping adds for the place a text goes to.
struct XmlEscaping {
    // An attribute value: `"` as &quot; too.
    bool attribute = false;
    // A carriage return as &#13;, which survives a parser's line-end folding.
    bool carriage_return = false;
};

// Appends `text` escaped for XML 1.0: &, < and > as references, and each
// character XML 1.0 cannot hold (a control character, broken UTF-8,
// U+FFFE/U+FFFF) as U+FFFD. Returns how many characters were replaced.
size_t append_xml_escaped(std::string& out, std::string_view text, XmlEscaping how = {});

// Streams report text: an XML declaration line, every element on its own line
// indented by two blanks per level, an element without content as `<a/>`,
// one with only text on one line. Elements must be written in document
// order: attributes and text before the element's children, and an
// element is finished once a sibling or an ancestor's sibling begins.
// Characters XML 1.0 cannot hold (control characters, broken UTF-8,
// U+FFFE/U+FFFF) are written as U+FFFD and counted.
class XmlTextWriter {
public:
    // The report's declaration; formats read by other tools name their encoding.
    static constexpr std::string_view PLAIN_DECLARATION = "<?xml version=\"1.0\" ?>";
    static constexpr std::string_view UTF8_DECLARATION = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

    // `flush` (optional) receives the text in pieces as it grows, so the
    // caller can write it out without holding it all. `declaration` is the
    // document's first line.
    explicit XmlTextWriter(std::function<void(std::string_view)> flush = {},
                           std::string_view declaration = PLAIN_DECLARATION);

    // The node above the document's root element.
    XmlNode document() { return XmlNode(*this, 0); }
    // Ends every open element and hands on what is left; returns the text
    // not yet handed to `flush` (all of it without one).
    std::string finish();
    size_t replaced() const { return replaced_; }

    uint32_t open(uint32_t parent, std::string_view name);
    void attribute(uint32_t node, std::string_view name, std::string_view value);
    void text(uint32_t node, std::string_view value);

private:
    struct Open {
        uint32_t id = 0;
        std::string name;
        std::string text;
        bool has_children = false;
    };
    Open& top() { return stack_[depth_ - 1]; }
    void close_until(uint32_t node);
    void close_top();
    void start_content_of_top();
    Open& top_checked(uint32_t node, const char* what);
    void escape(std::string_view s, bool attribute);
    void maybe_flush();

    std::string out_;
    std::vector<Open> stack_;  // the open elements are the first depth_
    size_t depth_ = 0;
    uint32_t next_id_ = 1;
    size_t replaced_ = 0;
    std::function<void(std::string_view)> flush_;
};

}  // namespace ledgra::platform
