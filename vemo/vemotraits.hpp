// One global attribute of a run for the test-management service: its name
// as the XML attribute `name`, its value as the element's text.
#pragma once

#include "toplevel/ledgranode.hpp"
#include "utils/paramguard.hpp"

namespace ledgra {

class VemoAttribute : public LedgraNode {
    LEDGRA_NODE_KIND(VemoAttribute)
public:
    // Takes `name` from the map under `attrs` (a value that is not a map is
    // ignored) and `value`, both unchecked.
    explicit VemoAttribute(const Map& args = {});
    static const ArgsDef& args_def();
    // `name` and `value`, texts or no value; TypeMismatchError, nothing changed.
    void set_args(const Map& args);
    // The value is written in its text form, so none and booleans read
    // "None", "True" and "False" rather than the generic rule's forms.
    void generate_dom(platform::XmlNode parent) override;
};

}  // namespace ledgra
