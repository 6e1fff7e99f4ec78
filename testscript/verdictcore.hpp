// What testcases and subtests record alike: times, init-info, run-info,
// sections, result, handler sections, test-management extras and the log
// position kept in the init-info.
#pragma once

#include <string>

#include "containers/reportinfo.hpp"
#include "testscript/casephase.hpp"

namespace ledgra {

class VerdictCore : public LedgraNode {
    LEDGRA_NODE_KIND(VerdictCore)
public:
    std::shared_ptr<InitInfo> initinfo() const { return get_node<InitInfo>("initinfo"); }
    // The testcase or subtest id, kept in the init-info identifier.
    Value case_id() const { return case_id_in_place(); }
    // The same, read where the tree keeps it, with no reference taken and
    // no copy: reports name every testcase.
    const Value& case_id_in_place() const;

    // Every value reaches the init-info and the run-info; `variance` marks
    // the init-info's identifier; then `result`, `scriptname` (the parent's
    // script name) and `extra` are applied.
    void set_args(const Map& values);
    // Stores each value upper-cased under its key; other keys stay.
    void set_vemoextra(const Map& values);

    // Log offsets go to the init-info's record, and only when the run logs
    // into a single file. The mode comes from the parents: an element not
    // linked yet sees the single-file default.
    void start_logfile(const std::string& filepath) override;
    // A log that cannot be measured at the stop is recorded as not measured
    // (-1 minus begin) and handed back with the error, for the stop request
    // to log.
    std::optional<UnmeasuredLog> stop_logfile() override;

    std::shared_ptr<CasePhase> add_casephase(const Map& values);
    // The first section whose name equals `id`.
    std::shared_ptr<CasePhase> get_casephase(const Value& id) const;
    bool is_last_casephase_closed() const;

    // The first handler section of that kind and name; this base knows
    // only "caseverdictHandler". Each call is logged.
    NodePtr get_infrahandler(std::string_view kind, const Value& name) const;

    // Read alike from testcases and subtests by the report summaries.
    Value name() const;
    Value description() const;
    Value path() const;
    Value module() const { return Value(""); }

protected:
    VerdictCore();
    // The first element of the list `field` whose `name` equals `name`.
    NodePtr find_infrahandler(std::string_view field, const Value& name) const;
    // The search behind `get_infrahandler`, by kind.
    virtual NodePtr infrahandler_of_kind(std::string_view kind, const Value& name) const;
};

}  // namespace ledgra
