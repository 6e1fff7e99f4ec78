// One section of a test run: the setup, cleanup or a plain section of a
// testcase or subtest, or one of the four common sections of a testscript.
#pragma once

#include <string>
#include <vector>

#include "testscript/caseact.hpp"
#include "testscript/sharedstage.hpp"

namespace ledgra {

class CasePhase : public LedgraNode {
    LEDGRA_NODE_KIND(CasePhase)
public:
    static const std::vector<std::string>& common_section_tags();
    // "setup", "cleanup", "section", then the common section tags.
    static const std::vector<std::string>& valid_section_tags();

    // A known section id is both tag and name; any other id gives a
    // "section" named after it.
    explicit CasePhase(Value tag = "section");

    // `name` is checked and kept only by "section"-tagged sections and
    // ignored by the others; `description` is stored in `extra` after a
    // given `extra` has replaced the map.
    void set_args(const Map& values);

    std::shared_ptr<SharedStage> add_sharedstage(const Map& values);
    // The first common subsection whose id name equals `tcid`.
    std::shared_ptr<SharedStage> get_sharedstage(const Value& tcid) const;
    bool is_last_sharedstage_closed() const;

    std::shared_ptr<CaseAct> add_caseact(const Map& values);
    std::shared_ptr<CaseAct> get_caseact(const Value& tsid) const;

    // extra["description"], or "" when it cannot be read or is none.
    Value description() const;
    // extra["module"], or "" when it cannot be read or is none.
    Value module() const;
    // The cross-reference file.
    Value path() const;

    const Value& child_value(std::string_view name) const override;
    // CasePhase(tag='<tag>', name='<name>')
    std::string repr() const override;

private:
    // Holds the derived description while it is being written.
    mutable Value written_description_;
};

}  // namespace ledgra
