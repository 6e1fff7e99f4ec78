// The testsuite and testscript containers, with their init-info elements.
#pragma once

#include "containers/reportinfo.hpp"

namespace ledgra::platform {

// Run parameters: the run switches and limits.
class ReportParams : public LedgraNode {
    LEDGRA_NODE_KIND(ReportParams)
public:
    ReportParams();
};

class Params : public LedgraNode {
    LEDGRA_NODE_KIND(Params)
public:
    Params();
    std::shared_ptr<ReportParams> report() const { return get_node<ReportParams>("report"); }
    // The run's command line (`cli`) and its error-report switches (`qal`);
    // nothing changes when either is refused.
    virtual void set_args(const Map& args);
};

// The test system the run used: its path, version and packages.
class Vek : public LedgraNode {
    LEDGRA_NODE_KIND(Vek)
public:
    Vek();
    virtual void set_args(const Map& args);
    // One package per (name, version) pair.
    void add_packages(const List& pairs);
};

// Test-management settings of a run.
class VemoSettings : public LedgraNode {
    LEDGRA_NODE_KIND(VemoSettings)
public:
    VemoSettings();
    virtual void set_args(const Map& args);
};

class TestSuiteInitInfo : public LedgraNode {
    LEDGRA_NODE_KIND(TestSuiteInitInfo)
public:
    TestSuiteInitInfo();
    std::shared_ptr<Params> params() const { return get_node<Params>("params"); }
    std::shared_ptr<Vek> vek() const { return get_node<Vek>("vek"); }
    // Job texts, `host` or `hosts` (one host name or a list of them) and the
    // `params` map; other keys are ignored.
    virtual void set_args(const Map& args);
};

class TestSuite : public LedgraNode {
    LEDGRA_NODE_KIND(TestSuite)
public:
    TestSuite();
    std::shared_ptr<TestSuiteInitInfo> initinfo() const { return get_node<TestSuiteInitInfo>("initinfo"); }
    NodePtr taskrun() const { return get_node<LedgraNode>("taskrun"); }
    NodePtr summary() const { return get_node<LedgraNode>("summary"); }
    std::shared_ptr<VemoSettings> vemo() const { return get_node<VemoSettings>("vemo"); }
    // Whether results of common sections count in the summaries.
    bool count_common_result_summary() const;
    // The handler section of that kind and name, or null.
    NodePtr get_infrahandler(std::string_view kind_tag, const Value& name) const;
    virtual void set_args(const Map& args);
};

class TestScriptInitInfo : public LedgraNode {
    LEDGRA_NODE_KIND(TestScriptInitInfo)
public:
    TestScriptInitInfo();
    std::shared_ptr<Script> script() const { return get_node<Script>("script"); }
    // `taskid`, `pargs` and the `script` map (name, path, version).
    virtual void set_args(const Map& args);
};

class TestScript : public LedgraNode {
    LEDGRA_NODE_KIND(TestScript)
public:
    static const std::vector<std::string>& common_section_ids();

    TestScript(std::string logfilepath, Value logging_mode);
    std::shared_ptr<TestScriptInitInfo> initinfo() const { return get_node<TestScriptInitInfo>("initinfo"); }
    NodePtr summary() const { return get_node<LedgraNode>("summary"); }
    virtual void set_args(const Map& args);

    // Testcases are found by their id; a new one is linked to this
    // testscript before the request's values are applied.
    NodePtr get_testcase(const Value& tcid) const;
    NodePtr add_testcase(const Map& args);
    // The subtest of that id in any testcase, or null.
    NodePtr get_subtest(const Value& subtcid) const;
    // Common sections, kept in the list named by their id; any other id is
    // refused with null.
    NodePtr get_casephase(const Value& sectionid) const;
    NodePtr add_casephase(const Map& args);
    NodePtr get_infrahandler(std::string_view kind_tag, const Value& name) const;
};

}  // namespace ledgra::platform

namespace ledgra {
using platform::TestScript;
using platform::TestScriptInitInfo;
using platform::TestSuite;
using platform::TestSuiteInitInfo;
using platform::Params;
using platform::ReportParams;
using platform::Vek;
using platform::VemoSettings;
}  // namespace ledgra
