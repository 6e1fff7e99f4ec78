// A common subsection: a named piece of work inside one of the four common
// sections of a testscript.
#pragma once

#include <string>
#include <vector>

#include "testscript/caseact.hpp"

namespace ledgra {

class SharedStage : public LedgraNode {
    LEDGRA_NODE_KIND(SharedStage)
public:
    // Tags of the sections a common subsection may be opened in.
    static const std::vector<std::string>& valid_parents();

    explicit SharedStage(std::string tag = "subSection");

    // Every value also reaches the run-info; `extra` replaces the map.
    void set_args(const Map& values);
    // The name of its id record, by which its section finds it; none when
    // the record has no name.
    Value stage_id() const;
    std::shared_ptr<CaseAct> add_caseact(const Map& values);
    std::shared_ptr<CaseAct> get_caseact(const Value& tsid) const;

    // The cross-reference file.
    Value path() const;
    // extra["module"], or "" when it cannot be read.
    Value module() const;

    // SubSection(id='<id name>', name='<name>')
    std::string repr() const override;
};

}  // namespace ledgra
