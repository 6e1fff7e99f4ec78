// Keyword setters, creation and look-ups of the test-run elements: refusals,
// the order in which keys are applied, and display texts.
#include <gtest/gtest.h>

#include <functional>

#include "exceptions/kit_mishaps.hpp"
#include "infra/handlers.hpp"
#include "containers/testsuite.hpp"
#include "platform/errors.hpp"
#include "testscript/caseverdict.hpp"
#include "testscript/casecluster.hpp"
#include "testscript/planhalt.hpp"
#include "testscript/result.hpp"
#include "tests/logging/memory_handler.hpp"

using namespace ledgra;

namespace {

// The two helpers below this one dereference what get_node returns without checking it, so they
// fit only elements that carry an xref or result child.
Value extra_of(const NodePtr& n) { return n->get("extra"); }
Value xref_file(const NodePtr& n) { return n->get_node<XRef>("xref")->get("file"); }
Value result_value(const NodePtr& n) { return n->get_node<Result>("result")->value(); }

}  // namespace

// ---- step ----

TEST(CaseActSetter, NewStepDefaults) {
    // No argument is passed, so these are the values a step starts from. The refusal tests below
    // compare against the same "step1" and "step" to show that nothing was stored.
    auto step = make_node<CaseAct>();
    EXPECT_EQ(step->tag, "step");
    EXPECT_EQ(step->get("name"), Value("step"));
    EXPECT_EQ(step->get("id"), Value("step1"));
    // The index is the text "0", not a number. That matches the setter, which refuses a number for
    // this key in RefusalsChangeNothing.
    EXPECT_EQ(step->get("index"), Value("0"));
    EXPECT_EQ(step->get("description"), Value(""));
    EXPECT_EQ(step->get("continue_"), Value(false));
    EXPECT_EQ(extra_of(step), Value(Map{}));
    EXPECT_TRUE(step->get("runtime").is_nil());
    // The constructor argument becomes the name and leaves the tag at "step". A CasePhase differs:
    // there the argument can also decide the tag.
    auto named = make_node<CaseAct>("section");
    EXPECT_EQ(named->tag, "step");
    EXPECT_EQ(named->get("name"), Value("section"));
}

// Each case applies its calls in order to a new step and checks the result.
TEST(CaseActSetter, OrderOfApplyingKeys) {
    // Each map in calls is one set_args call. Rows with two maps test what carries over between
    // calls, and rows with several keys in one map test how those keys affect each other. The last
    // four fields are the expected state after the final call.
    struct Case {
        const char* what;
        std::vector<Map> calls;
        Value name, description, extra, file;
    };
    // The name writes both attributes, while a description goes into the extra map unless it is
    // empty or none, which also blanks the attribute. So name "N" followed by description "D"
    // leaves the attribute at "N" and extra at {description: D}. In the row that replaces extra,
    // the file first puts "F" under 'line', the new map {k: 1} drops it, and "D" is then added to
    // that new map.
    const Case cases[] = {
        {"name also sets the description", {Map{{"name", "N"}}}, "N", "N", Map{}, ""},
        {"a later description goes to extra only",
         {Map{{"name", "N"}}, Map{{"description", "D"}}}, "N", "N", Map{{"description", "D"}}, ""},
        {"an empty description stores the empty text",
         {Map{{"description", ""}}}, "step", "", Map{{"description", ""}}, ""},
        {"a none description stores the empty text",
         {Map{{"description", Nil{}}}}, "step", "", Map{{"description", ""}}, ""},
        {"the cross-reference file is kept under extra 'line'",
         {Map{{"xref", Map{{"file", "F"}, {"line", 3}}}}}, "step", "", Map{{"line", "F"}}, "F"},
        {"an empty file keeps the old one but still fills 'line'",
         {Map{{"xref", Map{{"file", "F"}}}}, Map{{"xref", Map{{"file", ""}}}}}, "step", "", Map{{"line", ""}}, "F"},
        {"extra replaces the map, losing 'line'; description is written after it",
         {Map{{"xref", Map{{"file", "F"}}}, {"extra", Map{{"k", 1}}}, {"description", "D"}}},
         "step", "", Map{{"k", 1}, {"description", "D"}}, "F"},
        {"request keys are ignored", {Map{{"clienthost", "h"}, {"pid", "1"}, {"logfilepath", "/l"}}},
         "step", "", Map{}, ""},
    };
    for (const Case& c : cases) {
        auto step = make_node<CaseAct>();
        // The calls run on the same step, so each starts from what the one before left. The
        // empty-file row depends on this: its first call stores "F", and its second overwrites
        // 'line' with "" but leaves the xref file at "F".
        for (const Map& call : c.calls) step->set_args(call);
        EXPECT_EQ(step->get("name"), c.name) << c.what;
        EXPECT_EQ(step->get("description"), c.description) << c.what;
        EXPECT_EQ(extra_of(step), c.extra) << c.what;
        EXPECT_EQ(xref_file(step), c.file) << c.what;
    }
}

TEST(CaseActSetter, RefusalsChangeNothing) {
    struct Case {
        const char* what;
        Map values;
    };
    // Acceptable keys stand before the bad one in each map. A setter that stored keys while still
    // checking them would leave "x" as the id or "y" as the name, and the checks after the throw
    // would catch it.
    const Case cases[] = {
        {"continue_ as an integer", Map{{"id", "x"}, {"name", "y"}, {"continue_", 1}}},
        {"index as a number", Map{{"id", "x"}, {"index", 2}}},
        {"xref as a text", Map{{"name", "y"}, {"xref", "f.py"}}},
    };
    for (const Case& c : cases) {
        auto step = make_node<CaseAct>();
        EXPECT_THROW(step->set_args(c.values), TypeMismatchError) << c.what;
        EXPECT_EQ(step->get("id"), Value("step1")) << c.what;
        EXPECT_EQ(step->get("name"), Value("step")) << c.what;
    }
}

TEST(CaseActSetter, NoneValuesFailWhereAMapIsNeeded) {
    auto step = make_node<CaseAct>();
    // A none result is expected to raise platform::TypeError, where a value of the wrong kind in
    // the test above raises TypeMismatchError. Callers that catch one of them should keep the two
    // cases apart.
    EXPECT_THROW(step->set_args(Map{{"id", "refused"}, {"result", Nil{}}}), platform::TypeError);
    EXPECT_EQ(step->get("id"), Value("step1")) << "nothing of a refused request is kept";
    // On its own, a none extra is accepted and takes the place of the map. The two refusals that
    // follow depend on this state, so this call has to stay ahead of them.
    step->set_args(Map{{"extra", Nil{}}});
    EXPECT_TRUE(step->get("extra").is_nil());
    // A non-empty description is written into the extra map, and this step no longer has one.
    EXPECT_THROW(step->set_args(Map{{"description", "D"}}), platform::TypeError);
    // The file of a cross-reference has no extra map to go into either; the
    // refusal comes before the id and the cross-reference are kept.
    EXPECT_THROW(step->set_args(Map{{"id", "refused"}, {"xref", Map{{"file", "F"}}}}), platform::TypeError);
    EXPECT_EQ(step->get("id"), Value("step1"));
    EXPECT_EQ(xref_file(step), Value(""));
    // A description after an extra of none in the same call.
    auto other = make_node<CaseAct>();
    // The step still holds an empty map here, and it is the incoming none that leaves the
    // description nowhere to go. The setter therefore has to judge the extra that the call would
    // leave behind, not the one currently stored.
    EXPECT_THROW(other->set_args(Map{{"id", "refused"}, {"extra", Nil{}}, {"description", "D"}}), platform::TypeError);
    EXPECT_EQ(other->get("id"), Value("step1"));
    EXPECT_EQ(extra_of(other), Value(Map{}));
}

TEST(CaseActLookup, AddAndFindSteps) {
    auto holder = make_node<CaseAct>();
    // A name is required, and so is a value inside a result map. Both refusals must happen before
    // the new step joins the list, which is why the list is checked for emptiness afterwards.
    EXPECT_THROW(holder->add_caseact(Map{{"id", "a"}}), MissingArgError);
    EXPECT_THROW(holder->add_caseact(Map{{"id", "a"}, {"name", "n"}, {"result", Map{{"mode", "x"}}}}), MissingArgError);
    EXPECT_TRUE(holder->list("caseacts").empty());
    auto first = holder->add_caseact(Map{{"id", "a"}, {"name", "one"}});
    // Duplicate ids are allowed: both steps stay in the list, and the look-up by "a" returns the
    // one added first.
    auto second = holder->add_caseact(Map{{"id", "a"}, {"name", "two"}});
    auto nested = second->add_caseact(Map{{"id", "deep"}, {"name", "n"}});
    EXPECT_EQ(holder->list("caseacts").size(), 2u);
    EXPECT_EQ(holder->get_caseact("a"), first);
    // The look-up covers direct children and does not descend. "deep" was added under the second
    // step, so the holder does not find it but that step does.
    EXPECT_EQ(holder->get_caseact("deep"), nullptr);
    EXPECT_EQ(second->get_caseact("deep"), nested);
    // What is required is that the name key is present, not that it holds a text. A none name is
    // stored as it is, and the description takes the same none from it.
    auto unnamed = holder->add_caseact(Map{{"id", Nil{}}, {"name", Nil{}}});
    EXPECT_TRUE(unnamed->get("name").is_nil());
    EXPECT_TRUE(unnamed->get("description").is_nil());
}

// ---- common subsection ----

TEST(SharedStageSetter, AppliesKeysInItsOrder) {
    auto stage = make_node<SharedStage>();
    EXPECT_EQ(stage->tag, "subSection");
    // The run time of a new stage is compared with its own two timestamps, so the check holds
    // whatever the clock says. A new step or testcase has a nil run time instead.
    EXPECT_EQ(stage->get("runtime").as_duration(),
              stage->get("stoptime").as_datetime() - stage->get("starttime").as_datetime());
    EXPECT_EQ(stage->path(), Value(""));
    EXPECT_EQ(stage->module(), Value(""));

    // The module is read from the extra map and the path from the cross-reference file. The "path"
    // key itself has no effect, so path() gives "p.py" and not "ignored".
    stage->set_args(Map{{"name", "n"}, {"description", "d"}, {"extra", Map{{"module", "m"}}},
                        {"xref", Map{{"file", "p.py"}}}, {"variance", "v"}, {"path", "ignored"}});
    EXPECT_EQ(stage->module(), Value("m"));
    EXPECT_EQ(stage->path(), Value("p.py"));
    // The new extra replaces the old map instead of merging with it. "module" is lost that way and
    // module() falls back to the empty text. The none description is stored as an empty text too.
    stage->set_args(Map{{"extra", Map{{"other", 1}}}, {"description", Nil{}}, {"name", ""}});
    EXPECT_EQ(stage->module(), Value(""));
    EXPECT_EQ(stage->get("description"), Value(""));
    EXPECT_EQ(stage->get("name"), Value(""));

    // A result without a value is refused before any key is applied.
    auto failing = make_node<SharedStage>();
    // Each key here has a different destination, and the checks below read six of them back. Had
    // the log file been applied before the result was refused, for instance, its begin would read
    // 5 instead of 0.
    EXPECT_THROW(failing->set_args(Map{{"logfile", Map{{"begin", 5}}}, {"name", "refused"}, {"description", "d"},
                                       {"xref", Map{{"file", "f.py"}}}, {"id", Map{{"name", "idn"}}},
                                       {"result", Map{{"mode", "m"}}}, {"extra", Map{{"lost", 1}}}}),
                 MissingArgError);
    EXPECT_EQ(failing->get_node<LogFile>("logfile")->attrs->at("begin"), Value(0));
    EXPECT_EQ(failing->get("name"), Value(""));
    EXPECT_EQ(failing->get("description"), Value(""));
    EXPECT_EQ(failing->path(), Value(""));
    EXPECT_EQ(failing->get_node<Id>("id")->attrs->at("name"), Value(""));
    EXPECT_EQ(extra_of(failing), Value(Map{}));
    // So is a run-info value that is not a text, the other keys with it.
    failing->set_args(Map{{"name", "kept"}});
    EXPECT_THROW(failing->set_args(Map{{"name", "x"}, {"comment", 5}}), TypeMismatchError);
    EXPECT_EQ(failing->get("name"), Value("kept"));
    // Both the whole number 1 and the text "1" are accepted for this key, and the test passes
    // simply because neither call throws.
    failing->set_args(Map{{"unpause", 1}});
    failing->set_args(Map{{"unpause", "1"}});
    failing->set_args(Map{{"result", Map{{"value", "passed"}}}});
    EXPECT_EQ(result_value(failing), Value("passed"));
    // The call gave only a value, so the mode is still the default "auto". It also shows that the
    // mode "m" from the refused call above was not kept.
    EXPECT_EQ(failing->get_node<Result>("result")->mode(), Value("auto"));
}

// ---- section ----

TEST(CasePhaseSetter, TagsAndNames) {
    struct Case {
        Value id;
        const char* tag;
        Value name;
    };
    // The tag follows the id only on an exact, case-sensitive match with a known section name.
    // "Setup" and "commonsetup" therefore get the plain tag "section", while the name keeps the id
    // just as it was given.
    const Case cases[] = {
        {"section", "section", "section"},     {"setup", "setup", "setup"},
        {"cleanup", "cleanup", "cleanup"},     {"commonModify", "commonModify", "commonModify"},
        {"Setup", "section", "Setup"},         {"commonsetup", "section", "commonsetup"},
        {"sec1", "section", "sec1"},
    };
    for (const Case& c : cases) {
        auto sec = make_node<CasePhase>(c.id);
        EXPECT_EQ(sec->tag, c.tag) << c.id.as_text();
        EXPECT_EQ(sec->get("name"), c.name) << c.id.as_text();
    }
    EXPECT_EQ(make_node<CasePhase>()->tag, "section");
}

TEST(CasePhaseSetter, OnlySectionTaggedSectionsAreRenamed) {
    struct Case {
        const char* id;
        Value name_after;
    };
    // The tag decides whether a rename takes effect. "sec1" and "section" both carry the tag
    // "section" and become "First", while the other three keep the name that matches their tag.
    const Case cases[] = {
        {"sec1", "First"}, {"section", "First"}, {"setup", "setup"}, {"cleanup", "cleanup"}, {"commonSetup", "commonSetup"},
    };
    for (const Case& c : cases) {
        auto sec = make_node<CasePhase>(c.id);
        // The sectionid counts when a section is created, not here: neither expected name in the
        // table is "other".
        sec->set_args(Map{{"name", "First"}, {"sectionid", "other"}});
        EXPECT_EQ(sec->get("name"), c.name_after) << c.id;
        // A name of another kind is kept where a name is kept, but for a
        // list or a map, which is refused there before anything is kept.
        auto other = make_node<CasePhase>(c.id);
        other->set_args(Map{{"name", 5}, {"description", "d"}});
        EXPECT_EQ(other->get("name"), other->tag == "section" ? Value(5) : Value(c.id)) << c.id;
        EXPECT_EQ(other->description(), Value("d")) << c.id;
        auto listed = make_node<CasePhase>(c.id);
        const Map with_list{{"name", List{"a"}}, {"description", "d"}};
        if (listed->tag == "section") {
            EXPECT_THROW(listed->set_args(with_list), TypeMismatchError) << c.id;
            EXPECT_EQ(listed->description(), Value("")) << c.id;
        } else {
            // The name is not stored for these tags, so its kind does not matter and the list
            // passes without a refusal.
            listed->set_args(with_list);
            EXPECT_EQ(listed->get("name"), Value(c.id));
        }
    }
}

TEST(CasePhaseSetter, DescriptionIsAppliedAfterExtra) {
    auto sec = make_node<CasePhase>("s");
    // The section's description lives in its extra map. The call's own "b" is written over the "a"
    // that came with the new map, even though the description key stands first in the call.
    sec->set_args(Map{{"description", "b"}, {"extra", Map{{"description", "a"}, {"module", "m"}}}});
    EXPECT_EQ(sec->description(), Value("b"));
    EXPECT_EQ(sec->module(), Value("m"));
    sec->set_args(Map{{"description", ""}});
    EXPECT_EQ(sec->description(), Value(""));
    // The module and path keys are accepted but change nothing: the module still comes from extra
    // and the path from the cross-reference.
    sec->set_args(Map{{"module", "x"}, {"path", "y"}, {"clienthost", "h"}, {"pid", "1"}, {"logfilepath", "/l"}});
    EXPECT_EQ(sec->module(), Value("m"));
    EXPECT_EQ(sec->path(), Value(""));
    // None entries inside the extra map are read back as empty texts.
    sec->set_args(Map{{"extra", Map{{"description", Nil{}}, {"module", Nil{}}}}});
    EXPECT_EQ(sec->description(), Value(""));
    EXPECT_EQ(sec->module(), Value(""));
    sec->set_args(Map{{"extra", Nil{}}});
    // Reading a description copes with a none extra and gives the empty text. Writing one does
    // not, as the next check shows.
    EXPECT_EQ(sec->description(), Value(""));
    EXPECT_THROW(sec->set_args(Map{{"description", "d"}}), platform::TypeError);
    // A description after an extra of none in the same call is refused
    // before the extra or anything else is kept.
    auto other = make_node<CasePhase>("section");
    EXPECT_THROW(other->set_args(Map{{"name", "refused"}, {"extra", Nil{}}, {"description", "d"}}),
                 platform::TypeError);
    EXPECT_EQ(other->get("name"), Value("section"));
    // This succeeds only if the section still has a map to write into, so it also proves that the
    // none extra of the refused call was not stored.
    other->set_args(Map{{"description", "kept"}});
    EXPECT_EQ(other->description(), Value("kept"));
}

TEST(CasePhaseSetter, CheckpointsResultAndRefusals) {
    auto sec = make_node<CasePhase>("s");
    sec->set_args(Map{{"checkpoint", Map{{"name", "c1"}}}});
    // Each call appends its checkpoint, so the two calls give two entries in call order. The
    // "passed" belongs to the checkpoint and does not affect the section's own result, which
    // becomes "failed".
    sec->set_args(Map{{"checkpoint", Map{{"name", "c2"}, {"result", "passed"}}}, {"result", Map{{"value", "failed"}}}});
    const auto& cps = sec->list("checkpoints");
    ASSERT_EQ(cps.size(), 2u);
    EXPECT_EQ(cps[0].node_as<LedgraNode>()->get("name"), Value("c1"));
    EXPECT_EQ(cps[1].node_as<LedgraNode>()->get("name"), Value("c2"));
    EXPECT_EQ(result_value(sec), Value("failed"));
    // The valid result stands before the bad pause, so a setter that applied keys one by one would
    // have changed "failed" to "x" before throwing.
    EXPECT_THROW(sec->set_args(Map{{"result", Map{{"value", "x"}}}, {"pause", 1}}), TypeMismatchError);
    EXPECT_EQ(result_value(sec), Value("failed"));
    // Accepted and ignored.
    sec->set_args(Map{{"lghandlers", Map{}}, {"pause", "p"}, {"sharedstages", Map{}}});
    // The pause text is dropped, yet its kind is still checked: "p" passes here, while the number
    // 1 was refused above.
    EXPECT_TRUE(sec->get("pause").is_nil());
    EXPECT_TRUE(sec->list("lghandlers").empty());
}

TEST(CasePhaseLookup, CommonSubsectionsAndSteps) {
    auto sec = make_node<CasePhase>("commonSetup");
    EXPECT_EQ(sec->get_sharedstage("a"), nullptr);
    // With no stages at all, the last one counts as closed, so a caller need not test for an empty
    // list first.
    EXPECT_TRUE(sec->is_last_sharedstage_closed());
    EXPECT_THROW(sec->add_sharedstage(Map{{"description", "d"}}), MissingArgError);
    EXPECT_THROW(sec->add_sharedstage(Map{{"name", "a"}, {"xref", "x"}}), TypeMismatchError);
    EXPECT_THROW(sec->add_sharedstage(Map{{"name", "a"}, {"result", Map{}}}), MissingArgError);
    EXPECT_TRUE(sec->list("sharedstages").empty());
    auto a = sec->add_sharedstage(Map{{"name", "a"}});
    // The name given at creation is also copied into the id element, and the display text of a
    // stage shows both.
    EXPECT_EQ(a->get_node<Id>("id")->attrs->at("name"), Value("a"));
    EXPECT_EQ(sec->get_sharedstage("a"), a);
    EXPECT_FALSE(sec->is_last_sharedstage_closed());
    // Calling stop() is what turns a stage from open to closed.
    a->stop();
    EXPECT_TRUE(sec->is_last_sharedstage_closed());

    auto s1 = sec->add_caseact(Map{{"id", "s1"}, {"name", "one"}});
    sec->add_caseact(Map{{"id", "s1"}, {"name", "two"}});
    s1->add_caseact(Map{{"id", "inner"}, {"name", "n"}});
    EXPECT_EQ(sec->get_caseact("s1"), s1);
    // The inner step belongs to s1, and the section searches only the steps it holds directly.
    EXPECT_EQ(sec->get_caseact("inner"), nullptr);
}

// ---- testcase and subtest ----

TEST(VerdictCoreSetter, NewElementDefaults) {
    auto tc = make_node<CaseVerdict>("tc1");
    EXPECT_EQ(tc->tag, "testcase");
    EXPECT_LE(tc->get("starttime").as_datetime(), tc->get("stoptime").as_datetime());
    // Single-valued attributes start as nil, while the lists below start empty. Code can therefore
    // append to a list straight away without creating it.
    for (const char* none : {"runtime", "setup", "test", "cleanup", "pause", "vemoextra"})
        EXPECT_TRUE(tc->get(none).is_nil()) << none;
    for (const char* empty : {"sections", "caseverdicthandlers", "lghandlers", "pretestcasehandlers", "subtests",
                              "posttestcasehandlers"})
        EXPECT_TRUE(tc->list(empty).empty()) << empty;
    EXPECT_EQ(extra_of(tc), Value(Map{}));
    EXPECT_EQ(tc->get_node<Result>("result")->mode(), Value("auto"));
    auto id = tc->initinfo()->id();
    EXPECT_EQ(id->attrs->at("name"), Value("tc1"));
    EXPECT_EQ(id->get("idtypechoice"), Value("tc"));
    EXPECT_EQ(id->get("idtypevalue"), Value("tc1"));
    EXPECT_EQ(tc->module(), Value(""));

    auto st = make_node<PartVerdict>("st1");
    EXPECT_EQ(st->tag, "subtest");
    // A subtest's id differs from a testcase's in the choice, "subtc" against "tc". The value is
    // the id passed to the constructor in both.
    EXPECT_EQ(st->initinfo()->id()->get("idtypechoice"), Value("subtc"));
    EXPECT_EQ(st->initinfo()->id()->get("idtypevalue"), Value("st1"));
}

TEST(VerdictCoreSetter, VemoExtraIsUpperCased) {
    auto tc = make_node<CaseVerdict>("tc1");
    // Only the values are upper-cased. The keys keep their spelling, so "Level" stays as it is
    // while "x1" becomes "X1".
    tc->set_vemoextra(Map{{"owner", "ab"}, {"Level", "x1"}});
    EXPECT_EQ(tc->get("vemoextra"), Value(Map{{"owner", "AB"}, {"Level", "X1"}}));
    // A second call merges into the stored map: "owner" is overwritten with "CD" and "Level"
    // survives. The extra key of set_args behaves differently and replaces its whole map.
    tc->set_vemoextra(Map{{"owner", "cd"}});
    EXPECT_EQ(tc->get("vemoextra"), Value(Map{{"owner", "CD"}, {"Level", "X1"}}));
    // A value that is not a text refuses the whole map, the keys before it included.
    auto st = make_node<PartVerdict>("st1");
    // The good entry "a" comes before the bad "b", so an attribute that is still nil shows that
    // all values are checked before any is stored.
    EXPECT_THROW(st->set_vemoextra(Map{{"a", "x"}, {"b", 3}, {"c", "y"}}), platform::AttributeError);
    EXPECT_EQ(st->get("vemoextra"), Value());
    // The same rule holds when a map already exists: "owner" stays "CD" and does not become "EF".
    EXPECT_THROW(tc->set_vemoextra(Map{{"owner", "ef"}, {"b", 3}}), platform::AttributeError);
    EXPECT_EQ(tc->get("vemoextra"), Value(Map{{"owner", "CD"}, {"Level", "X1"}}));
}

TEST(VerdictCoreSetter, TableRefusalsAndOrder) {
    struct Case {
        const char* what;
        Map values;
        bool refused;
    };
    const Case cases[] = {
        {"unpause as a whole number", Map{{"unpause", 1}}, false},
        {"unpause as a text", Map{{"unpause", "1"}}, false},
        {"unpause as a real number", Map{{"unpause", 1.5}}, true},
        {"comment as a number", Map{{"comment", 5}}, true},
        {"xref as a text", Map{{"xref", "f"}}, true},
        {"customKv as a text", Map{{"customKv", "k"}}, true},
    };
    for (const Case& c : cases) {
        auto tc = make_node<CaseVerdict>("tc1");
        Map values = c.values;
        // Every row also gets a name, so one check tells whether the call was applied: the name
        // reads "changed" after an accepted call and stays empty after a refused one.
        values.set("name", "changed");
        if (c.refused) {
            EXPECT_THROW(tc->set_args(values), TypeMismatchError) << c.what;
            EXPECT_EQ(tc->name(), Value("")) << c.what;
        } else {
            tc->set_args(values);
            EXPECT_EQ(tc->name(), Value("changed")) << c.what;
        }
    }

    auto tc = make_node<CaseVerdict>("tc1");
    tc->set_args(Map{{"result", Map{{"mode", "override"}, {"value", "Passed"}}}});
    // The result text keeps its capital letter, so the setter does not normalise the case of a
    // value.
    EXPECT_EQ(result_value(tc), Value("Passed"));
    EXPECT_EQ(tc->get_node<Result>("result")->mode(), Value("override"));
    // The result refuses its map before the containers take any key.
    EXPECT_THROW(tc->set_args(Map{{"description", "d"}, {"result", Map{{"mode", "auto"}}}}), MissingArgError);
    EXPECT_EQ(tc->description(), Value(""));
    // A refused result leaves the earlier one whole, including the "Passed" set by the first call.
    EXPECT_EQ(result_value(tc), Value("Passed"));
    EXPECT_THROW(tc->set_args(Map{{"result", Nil{}}}), platform::TypeError);

    tc->set_args(Map{{"extra", Map{{"a", 1}}}});
    // Extra is replaced, not merged, so "a" is gone after this call.
    tc->set_args(Map{{"extra", Map{{"b", 2}}}});
    EXPECT_EQ(extra_of(tc), Value(Map{{"b", 2}}));
    tc->set_args(Map{{"extra", Nil{}}});
    EXPECT_TRUE(extra_of(tc).is_nil());
}

TEST(VerdictCoreSetter, ScriptNameGoesToTheParentScript) {
    auto script = make_node<TestScript>("/tmp/none.log", platform::LoggingMode::SingleFile());
    // The lambda fetches the record again at each use, so every check sees the script's current
    // name and not an earlier copy.
    auto script_record = [&] { return script->initinfo()->get_node<LedgraNode>("script")->get("name"); };

    auto unlinked = make_node<CaseVerdict>("tc0");
    // The script name is written to the parent script, so a testcase without a parent has nowhere
    // to put it and the call fails.
    EXPECT_THROW(unlinked->set_args(Map{{"scriptname", "run0"}}), platform::AttributeError);

    auto linked = make_node<CaseVerdict>("tc1");
    // The parent has to be set before the script name is passed, because set_args looks for the
    // script at that moment.
    linked->set_parent(script);
    linked->set_args(Map{{"scriptname", "run1"}});
    EXPECT_EQ(script_record(), Value("run1"));

    // Built under its script, a testcase takes the script name at creation.
    auto created = make_node<CaseVerdict>("tc2", Map{{"scriptname", "run2"}}, script);
    EXPECT_EQ(created->get_parent(), script);
    EXPECT_EQ(script_record(), Value("run2"));
}

TEST(VerdictCoreLookup, Sections) {
    auto tc = make_node<CaseVerdict>("tc1");
    EXPECT_EQ(tc->get_casephase("setup"), nullptr);
    EXPECT_TRUE(tc->is_last_casephase_closed());
    // The sectionid is the required key here; a name does not stand in for it.
    EXPECT_THROW(tc->add_casephase(Map{{"name", "x"}}), MissingArgError);
    EXPECT_THROW(tc->add_casephase(Map{{"sectionid", "s"}, {"id", "x"}}), TypeMismatchError);
    EXPECT_THROW(tc->add_casephase(Map{{"sectionid", "s"}, {"result", Map{}}}), MissingArgError);
    EXPECT_TRUE(tc->list("sections").empty());

    auto setup = tc->add_casephase(Map{{"sectionid", "setup"}, {"name", "First"}});
    EXPECT_EQ(setup->get("name"), Value("setup"));
    // Sections are found by their current name, not by the id they were created with. This one is
    // renamed, so "First" finds it and "sec1" does not. The setup section above ignored the same
    // name and is still found as "setup".
    auto first = tc->add_casephase(Map{{"sectionid", "sec1"}, {"name", "First"}});
    EXPECT_EQ(first->tag, "section");
    // A second "setup" is accepted, and the look-up keeps returning the first.
    tc->add_casephase(Map{{"sectionid", "setup"}});
    EXPECT_EQ(tc->list("sections").size(), 3u);
    EXPECT_EQ(tc->get_casephase("setup"), setup);
    EXPECT_EQ(tc->get_casephase("sec1"), nullptr);
    EXPECT_EQ(tc->get_casephase("First"), first);

    EXPECT_FALSE(tc->is_last_casephase_closed());
    // This closes the first section, but the question concerns the last one in the list, the
    // second "setup", which is still open.
    setup->stop();
    EXPECT_FALSE(tc->is_last_casephase_closed());
    tc->list("sections").back().node_as<CasePhase>()->stop();
    EXPECT_TRUE(tc->is_last_casephase_closed());
}

TEST(CaseVerdictLookup, Subtests) {
    auto tc = make_node<CaseVerdict>("tc1");
    EXPECT_EQ(tc->get_subtest("a"), nullptr);
    EXPECT_TRUE(tc->is_last_subtest_closed());
    EXPECT_THROW(tc->add_subtest(Map{{"name", "n"}}), MissingArgError);
    EXPECT_THROW(tc->add_subtest(Map{{"subtcid", "a"}, {"xref", "x"}}), TypeMismatchError);
    EXPECT_THROW(tc->add_subtest(Map{{"subtcid", "a"}, {"comment", 1}}), TypeMismatchError);
    EXPECT_TRUE(tc->list("subtests").empty());

    // A subtest keeps its id and its name apart. It is called "Alpha" but is found by "a", unlike
    // a section, which is found by name. The host and process keys are accepted at creation.
    auto a = tc->add_subtest(Map{{"subtcid", "a"}, {"name", "Alpha"}, {"clienthost", "h"}, {"pid", "1"}});
    EXPECT_EQ(a->name(), Value("Alpha"));
    EXPECT_EQ(a->get_parent(), nullptr) << "its start links it, after the log begin";
    tc->add_subtest(Map{{"subtcid", "b"}});
    tc->add_subtest(Map{{"subtcid", "a"}});
    EXPECT_EQ(tc->list("subtests").size(), 3u);
    EXPECT_EQ(tc->get_subtest("a"), a);
    // Ids are compared with case, so "A" does not match "a".
    EXPECT_EQ(tc->get_subtest("A"), nullptr);

    EXPECT_FALSE(tc->is_last_subtest_closed());
    // Stopping the first of three subtests changes nothing, since only the last in the list
    // counts.
    a->stop();
    EXPECT_FALSE(tc->is_last_subtest_closed());
    tc->list("subtests").back().node_as<PartVerdict>()->stop();
    EXPECT_TRUE(tc->is_last_subtest_closed());
}

TEST(CaseVerdictLookup, HandlerSectionsByKindAndName) {
    auto tc = make_node<CaseVerdict>("tc1");
    auto pre1 = make_node<InfraHandlerSection>("pretestcaseHandler", "h");
    // The sections are pushed straight into the list that belongs to their kind. The look-up
    // relies on that pairing: the kind selects the list, and the name is then matched within it.
    tc->list("pretestcasehandlers").push_back(pre1);
    tc->list("pretestcasehandlers").push_back(make_node<InfraHandlerSection>("pretestcaseHandler", "h"));
    auto post = make_node<InfraHandlerSection>("posttestcaseHandler", "p");
    tc->list("posttestcasehandlers").push_back(post);
    auto cv = make_node<InfraHandlerSection>("caseverdictHandler", "h1");
    tc->list("caseverdicthandlers").push_back(cv);

    auto st = make_node<PartVerdict>("st1");
    auto st_cv = make_node<InfraHandlerSection>("caseverdictHandler", "h1");
    st->list("caseverdicthandlers").push_back(st_cv);
    st->list("caseverdicthandlers").push_back(make_node<InfraHandlerSection>("caseverdictHandler", "h1"));

    struct Case {
        const char* what;
        VerdictCore* element;
        const char* kind;
        const char* name;
        NodePtr expected;
    };
    // The null rows pair a name that exists with a kind that must not reach it. "p" exists only
    // among the post sections, and "h1" in the subtest only among its case-verdict sections, so
    // finding either would mean the kind had been ignored.
    const Case cases[] = {
        {"testcase pre, first of two", tc.get(), "pretestcaseHandler", "h", pre1},
        {"testcase post", tc.get(), "posttestcaseHandler", "p", post},
        {"testcase case-verdict", tc.get(), "caseverdictHandler", "h1", cv},
        {"name only among post sections", tc.get(), "caseverdictHandler", "p", nullptr},
        {"unknown kind", tc.get(), "setupHandler", "h", nullptr},
        {"generic kind", tc.get(), "infrahandler", "h", nullptr},
        {"subtest case-verdict, first of two", st.get(), "caseverdictHandler", "h1", st_cv},
        {"subtest knows no pre kind", st.get(), "pretestcaseHandler", "h1", nullptr},
    };
    // Pointers are compared, not contents. The twins share both kind and name, so identity is the
    // one thing that shows the first was returned.
    for (const Case& c : cases) EXPECT_EQ(c.element->get_infrahandler(c.kind, c.name), c.expected) << c.what;
}

class HandlerLookupLog : public ledgra::testing::PackageLogTest {};

TEST_F(HandlerLookupLog, EachLookupIsCallLogged) {
    auto tc = make_node<CaseVerdict>("tc1");
    auto cv = make_node<InfraHandlerSection>("caseverdictHandler", "h1");
    tc->list("caseverdicthandlers").push_back(cv);
    EXPECT_EQ(tc->get_infrahandler("caseverdictHandler", "h1"), cv);
    EXPECT_EQ(tc->get_infrahandler("setupHandler", "h1"), nullptr);
    // The whole list is compared, so each look-up must log exactly these four messages and the
    // set-up before it must log none. The arguments contain the testcase's display text, so a
    // change to that text breaks this test too. A look-up that finds nothing is logged as "None".
    EXPECT_EQ(sink->messages(), (std::vector<std::string>{
                                    "############### Entering get_infrahandler ###############",
                                    "Arguments are: (Testcase(id=tc1), 'caseverdictHandler', 'h1'), {}",
                                    "Returning InfraHandlerSection(tag='caseverdictHandler', name='h1')",
                                    "############### Exiting get_infrahandler  ###############",
                                    "############### Entering get_infrahandler ###############",
                                    "Arguments are: (Testcase(id=tc1), 'setupHandler', 'h1'), {}",
                                    "Returning None",
                                    "############### Exiting get_infrahandler  ###############",
                                }));
}

TEST(TestRunDisplay, DisplayTexts) {
    auto renamed = make_node<CasePhase>("custom");
    // The display text uses the current name, so after this rename it shows an empty name and not
    // "custom".
    renamed->set_args(Map{{"name", ""}});
    // The section is a temporary that ends with this statement, so the stage's display text must
    // not depend on its owner still being there.
    auto stage = make_node<CasePhase>("commonSetup")->add_sharedstage(Map{{"name", "connect"}});
    struct Case {
        NodePtr element;
        const char* text;
    };
    const Case cases[] = {
        {make_node<CaseVerdict>("tc1"), "Testcase(id=tc1)"},
        {make_node<PartVerdict>("st1"), "SubTest(id=st1)"},
        {make_node<CasePhase>("setup"), "CasePhase(tag='setup', name='setup')"},
        {make_node<CasePhase>("mine"), "CasePhase(tag='section', name='mine')"},
        {renamed, "CasePhase(tag='section', name='')"},
        {stage, "SubSection(id='connect', name='connect')"},
        {make_node<CaseAct>(), "CaseAct"},
        {make_node<CaseCluster>(), "CaseCluster"},
        {make_node<PlanHalt>(), "PlanHalt"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.element->repr(), c.text);
        // An element wrapped in a Value has to read the same as its own repr(), so both routes are
        // checked against one text.
        EXPECT_EQ(platform::text_form(Value(c.element)), c.text);
    }
}
