#include "testscript/result.hpp"

#include "utils/paramguard.hpp"

namespace ledgra {

LEDGRA_DEFINE_NODE_KIND(Result, "zorvat.ledgra.testscript.result", LedgraNode)

Result::Result() {
    tag = "result";
    attrs = Map{{"mode", "auto"}};
    set("value", "");
}

void Result::set_args(const Map& args) {
    static const ArgsDef def = {
        {"mode", 0, ArgType::Text},
        {"value", 1, ArgType::Text},
    };
    ParamGuard::validate(def, args);
    if (const Value* mode = args.find("mode")) attrs->set("mode", *mode);
    if (const Value* value = args.find("value")) set("value", *value);
}

void Result::generate_dom(pugi::xml_node parent) {
    pugi::xml_node node = parent.append_child(get_tag().c_str());
    for (const auto& [k, v] : get_unicode_attrs()) node.append_attribute(k.c_str()).set_value(v.as_text().c_str());
    std::string text = simple_child_text(value(), date_format());
    if (!text.empty()) node.text().set(text.c_str());
}

}  // namespace ledgra
