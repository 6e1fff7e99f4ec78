// Report containers held by many elements: run-info, init-info, id and
// script. Stand-ins built from what the report elements and the server use.
#pragma once

#include "toplevel/ledgranode.hpp"
#include "toplevel/plainseq.hpp"

namespace ledgra::platform {

// What happened while an element ran: diagnostics, comments, errors, pauses.
class RunInfo : public LedgraNode {
    LEDGRA_NODE_KIND(RunInfo)
public:
    RunInfo();
    std::shared_ptr<PlainSeq> diags() const { return get_node<PlainSeq>("diags"); }
    std::shared_ptr<PlainSeq> comments() const { return get_node<PlainSeq>("comments"); }
    // Refuses what `set_args` refuses, changing nothing: a diag or comment
    // that is not a text, a record's map (pause, customKv, abort) that its
    // record refuses.
    static void check(const Map& args);
    // Takes whole request structs; keys it does not know are ignored.
    virtual void set_args(const Map& args);
    // Whether `args` holds a key that `set_args` reads, so that an element
    // leaves a run-info it has not used yet alone.
    static bool takes_any(const Map& args);
};

class Id : public LedgraNode {
    LEDGRA_NODE_KIND(Id)
public:
    Id();
    // Refuses what `set_args` refuses, changing nothing.
    static void check(const Map& args);
    virtual void set_args(const Map& args);
};

// The script a testscript runs: its name, path and version.
class Script : public LedgraNode {
    LEDGRA_NODE_KIND(Script)
public:
    Script();
    // Texts or no value; TypeMismatchError for anything else, nothing changed.
    virtual void set_args(const Map& args);
};

// Identity and description of a testcase, subtest or test group.
class InitInfo : public LedgraNode {
    LEDGRA_NODE_KIND(InitInfo)
public:
    InitInfo();
    std::shared_ptr<Id> id() const { return get_node<Id>("id"); }
    // Texts (the description never none) and the maps of the log-file
    // record, the cross-reference and the identifier; TypeMismatchError for
    // anything else, nothing changed.
    static void check(const Map& args);
    virtual void set_args(const Map& args);
};

}  // namespace ledgra::platform

namespace ledgra {
using platform::Id;
using platform::InitInfo;
using platform::RunInfo;
using platform::Script;
}  // namespace ledgra
