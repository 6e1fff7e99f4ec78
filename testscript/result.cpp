#include "testscript/result.hpp"

#include "exceptions/kit_mishaps.hpp"
#include "utils/paramguard.hpp"

namespace ledgra {

LEDGRA_DEFINE_NODE_KIND(Result, "zorvat.ledgra.testscript.result", LedgraNode)

Result::Result() {
    tag = "result";
    attrs = Map{{"mode", "auto"}};
    set("value", "");
}

void Result::check(const Map& args) {
    static const ArgsDef def = {
        {"mode", 0, ArgType::Text},
        {"value", 1, ArgType::Text},
    };
    ParamGuard::validate(def, args);
    // The checker lets none through; a result without a word (or a mode
    // without a name) would be written as "None", so none is refused too.
    for (const auto& row : def)
        if (const Value* v = args.find(row.arg_name); v && v->is_nil())
            throw TypeMismatchError(row.types.text(), Value::kind_name(Value::Kind::Nil), row.arg_name);
}

void Result::set_args(const Map& args) {
    check(args);
    if (const Value* mode = args.find("mode")) attrs->set("mode", *mode);
    if (const Value* value = args.find("value")) set("value", *value);
}

void Result::generate_dom(platform::XmlNode parent) {
    platform::XmlNode node = parent.append_child(get_tag().c_str());
    for (const auto& [k, v] : get_unicode_attrs()) node.append_attribute(k).set_value(v.as_text());
    std::string text = simple_child_text(value(), date_format());
    if (!text.empty()) node.text().set(text);
}

}  // namespace ledgra
