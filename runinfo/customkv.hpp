// A user-defined name/value pair of a run-info: <customKv name="n">v</customKv>.
#pragma once

#include "toplevel/ledgranode.hpp"

namespace ledgra {

class CustomKv : public LedgraNode {
    LEDGRA_NODE_KIND(CustomKv)
public:
    // Takes only the `name` entry of an `attrs` map, and `value`; a plain
    // `name` argument is for `set_args`.
    explicit CustomKv(const Map& args = {});
    // `name` and `value`, texts or no value; TypeMismatchError.
    static void check(const Map& args);
    void set_args(const Map& args);
    void generate_dom(platform::XmlNode parent) override;
};

}  // namespace ledgra
