// Handler elements: script handler runs, infrastructure handler sections of
// the nine kinds and their init-info.
#pragma once

#include <string>

#include "infra/infra.hpp"
#include "containers/reportinfo.hpp"

namespace ledgra {

// One run of a script handler for a testcase, subtest or section.
class LgHandler : public LedgraNode {
    LEDGRA_NODE_KIND(LgHandler)
public:
    // An empty tag gives "lghandler".
    explicit LgHandler(std::string tag = "");
    void set_args(const Map& args);
    // Null until a run-info request reaches a handler of a section.
    std::shared_ptr<RunInfo> runinfo() const { return get_node<RunInfo>("runinfo"); }
};

// Init-info of a handler section: holds the section's log-file record.
class InfraHandlerInitInfo : public LedgraNode {
    LEDGRA_NODE_KIND(InfraHandlerInitInfo)
public:
    // The tag is always "initinfo"; the argument is accepted and ignored.
    explicit InfraHandlerInitInfo(std::string ignored_tag = "");
    std::shared_ptr<LogFile> logfile() const { return get_node<LogFile>("logfile"); }
};

// One run of an infrastructure handler; its tag is the handler kind.
class InfraHandlerSection : public LedgraNode {
    LEDGRA_NODE_KIND(InfraHandlerSection)
public:
    // The nine kinds in the order of their holders: testsuite, testscript,
    // testcase (and subtest).
    static const std::vector<std::string>& kinds();

    // An empty kind gives "infrahandler"; a name that is empty or otherwise
    // false (nil, 0) gives "noname", any other is kept as it is.
    explicit InfraHandlerSection(std::string kind = "", Value name = Value());

    std::shared_ptr<RunInfo> runinfo() const { return get_node<RunInfo>("runinfo"); }
    std::shared_ptr<InfraHandlerInitInfo> initinfo() const { return get_node<InfraHandlerInitInfo>("initinfo"); }
    // InfraHandlerSection(tag='setupHandler', name='noname')
    std::string repr() const override;
};

}  // namespace ledgra
