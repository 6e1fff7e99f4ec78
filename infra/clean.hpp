// The clean section of a testsuite and its init-info (script and arguments).
#pragma once

#include <string>

#include "containers/reportinfo.hpp"
#include "testscript/result.hpp"

namespace ledgra {

// Init-info of the clean section: the script's arguments and the script.
class CleanInit : public LedgraNode {
    LEDGRA_NODE_KIND(CleanInit)
public:
    // Named values are accepted and ignored: the fields always start empty.
    explicit CleanInit(const Map& ignored = {});
    // A `script` text takes the place of the script element.
    void set_args(const Map& args);
};

class Clean : public LedgraNode {
    LEDGRA_NODE_KIND(Clean)
public:
    // Unlike the handlers, an empty tag is kept as it is.
    explicit Clean(std::string tag = "clean");

    std::shared_ptr<CleanInit> initinfo() const { return get_node<CleanInit>("initinfo"); }
    std::shared_ptr<RunInfo> runinfo() const { return get_node<RunInfo>("runinfo"); }
    std::shared_ptr<Result> result() const { return get_node<Result>("result"); }
};

}  // namespace ledgra
