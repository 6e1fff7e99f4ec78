/*
 * Keeps the name among the node's XML attributes and the value as a field, then writes both out as
 * one child element of the given parent.
 */
#include "vemo/vemotraits.hpp"

#include "infra/element_support.hpp"

namespace ledgra {

LEDGRA_DEFINE_NODE_KIND(VemoAttribute, "zorvat.ledgra.vemo.vemotraits", LedgraNode)

VemoAttribute::VemoAttribute(const Map& args) {
    tag = "attribute";
    attrs = name_attrs(args);
    set("value", arg_or(args, "value", ""));
}

const ArgsDef& VemoAttribute::args_def() {
    static const ArgsDef table = {{"name", 0, ArgType::Text}, {"value", 0, ArgType::Text}};
    return table;
}

void VemoAttribute::set_args(const Map& args) {
    // Must precede both writes, or a bad value could leave a new name behind; absent keys keep
    // what is stored.
    ParamGuard::validate(args_def(), args);
    if (const Value* name = args.find("name")) ensure_attrs().set("name", *name);
    if (const Value* value = args.find("value")) set("value", *value);
}

void VemoAttribute::generate_dom(platform::XmlNode parent) {
    platform::XmlNode node = parent.append_child(get_tag().c_str());
    for (const auto& [key, v] : get_unicode_attrs()) node.append_attribute(key).set_value(v.as_text());
    std::string text = platform::text_form(get("value"));
    // An empty value gives an element with no text.
    if (!text.empty()) node.text().set(text);
}

}  // namespace ledgra
