// One test step. Steps live in the step list of a section, a common
// subsection or another step, so they nest: at most MAX_NESTING deep, so that
// every walk over the tree (report writing, queries, the log view, freeing
// the tree) stays well inside the stack.
#pragma once

#include <string>
#include <vector>

#include "toplevel/ledgranode.hpp"

namespace ledgra {

class CaseAct : public LedgraNode {
    LEDGRA_NODE_KIND(CaseAct)
public:
    // Steps inside steps nest at most this many levels; a step in a section
    // is level 1. An answer that carries a step tree spends two value levels
    // per step, and must stay within the 200 levels every XML-RPC decoder
    // accepts (MAX_VALUE_NESTING).
    static constexpr int MAX_NESTING = 90;

    // The only tag a step accepts; any other text still gives "step".
    static const std::vector<std::string>& valid_section_tags();

    // `tag` becomes the step's name; the tag itself is always "step".
    explicit CaseAct(std::string tag = "step");

    // Applies the keys it knows; `extra` replaces the map, then
    // `description` is stored in it.
    void set_args(const Map& values);
    // How many steps enclose this one, itself included.
    int nesting() const { return nesting_; }

    // A new nested step built from `values` (`id` and `name` required).
    std::shared_ptr<CaseAct> add_caseact(const Map& values);
    // The first nested step with that id; nested steps' own children are
    // not searched.
    std::shared_ptr<CaseAct> get_caseact(const Value& id) const;

    // The step-list rules every holder of a `caseacts` list shares.
    // add_to refuses a step beyond MAX_NESTING with ValueError.
    static std::shared_ptr<CaseAct> add_to(LedgraNode& holder, const Map& values);
    static std::shared_ptr<CaseAct> find_in(const LedgraNode& holder, const Value& id);

private:
    int nesting_ = 1;
};

}  // namespace ledgra
