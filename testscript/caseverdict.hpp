// One testcase of a testscript: what every case records, plus its subtests
// and the handler sections run before and after it.
#pragma once

#include "testscript/partverdict.hpp"
#include "testscript/verdictcore.hpp"

namespace ledgra {

class CaseVerdict : public VerdictCore {
    LEDGRA_NODE_KIND(CaseVerdict)
public:
    // The id lives in the init-info identifier, with the id type "tc".
    // `parent`, when given, is linked before `values` are applied, so that
    // `scriptname` and the logging mode already see the testscript.
    explicit CaseVerdict(Value tcid, const Map& values = {}, const NodePtr& parent = nullptr);

    // The first subtest with that id.
    std::shared_ptr<PartVerdict> get_subtest(const Value& id) const;
    // A new subtest appended to this testcase (`subtcid` required). It is
    // not linked: its start records the log begin first.
    std::shared_ptr<PartVerdict> add_subtest(const Map& values);
    bool is_last_subtest_closed() const;

    // Testcase(id=<id>)
    std::string repr() const override;
    void append_repr(std::string& out) const override;

protected:
    // Knows the pre-testcase, post-testcase and case-verdict kinds.
    NodePtr infrahandler_of_kind(std::string_view kind, const Value& name) const override;
};

}  // namespace ledgra
