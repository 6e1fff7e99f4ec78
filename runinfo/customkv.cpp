#include "runinfo/customkv.hpp"

#include "infra/element_support.hpp"
#include "utils/paramguard.hpp"

namespace ledgra {

LEDGRA_DEFINE_NODE_KIND(CustomKv, "zorvat.ledgra.runinfo.customkv", LedgraNode)

CustomKv::CustomKv(const Map& args) {
    tag = "customKv";
    attrs = name_attrs(args);
    set("value", arg_or(args, "value", ""));
}

void CustomKv::check(const Map& args) {
    static const ArgsDef def = {
        {"name", 0, ArgType::Text},
        {"value", 0, ArgType::Text},
    };
    ParamGuard::validate(def, args);
}

void CustomKv::set_args(const Map& args) {
    check(args);
    if (const Value* name = args.find("name")) attrs->set("name", *name);
    if (const Value* value = args.find("value")) set("value", *value);
}

// A name or value that is not a text (none, a number) is written in the
// simple-child form: a number in decimal, none as the empty text.
void CustomKv::generate_dom(platform::XmlNode parent) {
    platform::XmlNode node = parent.append_child(get_tag().c_str());
    if (const auto& a = get_attrs())
        for (const auto& [k, v] : *a)
            node.append_attribute(k).set_value(simple_child_text(v, date_format()));
    std::string text = simple_child_text(get("value"), date_format());
    if (!text.empty()) node.text().set(text);
}

}  // namespace ledgra
