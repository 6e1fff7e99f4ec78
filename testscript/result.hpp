// The outcome of one report element: a result word and how it was reached.
#pragma once

#include "toplevel/ledgranode.hpp"

namespace ledgra {

// Keeps the word exactly as given (no case change, no check against the
// result words); the mode is "auto" unless a user overrode it.
class Result : public LedgraNode {
    LEDGRA_NODE_KIND(Result)
public:
    Result();
    // Refuses what `set_args` refuses, changing nothing: no `value`, or a
    // `value` or `mode` that is not a text.
    static void check(const Map& args);
    // `value` is required; `mode` is applied first.
    void set_args(const Map& args);
    const Value& value() const { return get("value"); }
    const Value& mode() const { return attrs->at("mode"); }
    // <result mode="auto">passed</result>
    void generate_dom(platform::XmlNode parent) override;
};

}  // namespace ledgra
