// What the constructors and keyword setters refuse, and that a refused
// setter leaves the element exactly as it was.
#include <gtest/gtest.h>

#include <functional>

#include "exceptions/kit_mishaps.hpp"
#include "exceptions/ledgra_mishaps.hpp"
#include "initinfo/id/vemoref.hpp"
#include "testscriptinitinfo/planhook.hpp"
#include "testscriptinitinfo/script/vcs.hpp"
#include "tests/elements_initinfo/xml_support.hpp"
#include "tsinitinfo/params/capbound.hpp"
#include "tsinitinfo/params/report/qal.hpp"
#include "tsinitinfo/vektree/vekbundle.hpp"
#include "vemo/vemosend.hpp"
#include "vemo/vemotraits.hpp"

using namespace ledgra;
using ledgra::testing::serialise;

namespace {

// One row of the setter table: how to build the element, the arguments to refuse and the key to
// blame.
struct SetterRefusal {
    const char* label;
    // A factory rather than a node, so the element is built when the test runs and not while the
    // static table is initialised.
    std::function<NodePtr()> make;
    Map args;
    const char* refused_key;  // the key the TypeMismatchError names
};
// Lets GoogleTest print the label for a parameter instead of falling back to a dump of the
// struct's bytes.
void PrintTo(const SetterRefusal& c, std::ostream* os) { *os << c.label; }

// The returned function holds its own copy of the constructor arguments, so it stays valid after
// this call returns and can build more than one node.
template <class T>
std::function<NodePtr()> from(Map ctor_args) {
    return [=] { return NodePtr(make_node<T>(ctor_args)); };
}

// Finds the concrete class by trying casts in turn, because the setter is called on the derived
// type. An element added to the table needs a line here too, or its test ends in the failure at
// the bottom.
void set_args_of(const NodePtr& node, const Map& args) {
    if (auto* q = dynamic_cast<QAL*>(node.get())) return q->set_args(args);
    if (auto* c = dynamic_cast<CapBound*>(node.get())) return c->set_args(args);
    if (auto* s = dynamic_cast<VemoSend*>(node.get())) return s->set_args(args);
    if (auto* v = dynamic_cast<VCS*>(node.get())) return v->set_args(args);
    if (auto* b = dynamic_cast<VEKBundle*>(node.get())) return b->set_args(args);
    if (auto* r = dynamic_cast<VemoRef*>(node.get())) return r->set_args(args);
    if (auto* h = dynamic_cast<PlanHook*>(node.get())) return h->set_args(args);
    if (auto* a = dynamic_cast<VemoAttribute*>(node.get())) return a->set_args(args);
    FAIL() << "no keyword setter for " << node->repr();
}

// Many rows pair an acceptable value with a refused one, so a setter that stored the first before
// checking the second would be caught. VekBundleBoolVersion, for example, offers the name "other"
// with a boolean version, and the name must still be "ats" afterwards.
const SetterRefusal kSetterRefusals[] = {
    {"QalTextTraceback", from<QAL>({{"alignment", false}}), {{"alignment", true}, {"traceback", "yes"}}, "traceback"},
    {"QalIntegerAlignment", from<QAL>({}), {{"alignment", 1}}, "alignment"},
    {"CapBoundIntegerErrors", from<CapBound>({}), {{"errors", 20}, {"jobs", "5"}}, "errors"},
    {"CapBoundIntegerJobs", from<CapBound>({}), {{"errors", "20"}, {"jobs", 5}}, "jobs"},
    {"VemoSendIntegerError", from<VemoSend>({}), {{"status", "posted"}, {"error", 3}}, "error"},
    {"VemoSendListCmd", from<VemoSend>({}), {{"cmd", List{"a"}}}, "cmd"},
    {"VcsIntegerRoot", from<VCS>({}), {{"repository", "r"}, {"root", 1}}, "root"},
    {"VekBundleBoolVersion", from<VEKBundle>({{"name", "ats"}}), {{"name", "other"}, {"version", true}}, "version"},
    {"VemoRefIntegerCase", [] { return NodePtr(make_node<VemoRef>()); }, {{"config", "c"}, {"case", 12}}, "case"},
    {"PlanHookIntegerName", from<PlanHook>({}), {{"name", 5}, {"type", "section"}}, "name"},
    {"PlanHookIntegerCriteria", from<PlanHook>({}), {{"criteria", 5}}, "criteria"},
    {"VemoAttributeIntegerValue", from<VemoAttribute>({{"attrs", Map{{"name", "n"}}}}), {{"name", "m"}, {"value", 5}},
     "value"},
    {"VemoAttributeMapName", from<VemoAttribute>({}), {{"name", Map{}}}, "name"},
};

class SetterRefusalTest : public ::testing::TestWithParam<SetterRefusal> {};

TEST_P(SetterRefusalTest, TypeMismatchNamesTheKeyAndChangesNothing) {
    const SetterRefusal& c = GetParam();
    NodePtr node = c.make();
    // The element's XML stands in for its state: whatever a half-applied setter wrote to it would
    // show up in the comparison at the end.
    std::string before = serialise(node);
    try {
        set_args_of(node, c.args);
        // FAIL returns from the test, so the comparison after the catch runs only when a refusal
        // was raised.
        FAIL() << "accepted";
    } catch (const TypeMismatchError& e) {
        // For the first row this looks for "for traceback", which proves that the error blames the
        // bad key and not the valid "alignment" beside it.
        EXPECT_NE(e.message.find(std::string("for ") + c.refused_key), std::string::npos) << e.message;
    }
    EXPECT_EQ(serialise(node), before);
}

// The labels become part of the test names, so they must be unique and hold only letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(InitInfoElements, SetterRefusalTest, ::testing::ValuesIn(kSetterRefusals),
                         [](const auto& info) { return std::string(info.param.label); });

// Constructor refusals need no arguments or element afterwards, so a row is just a label and an
// action that should throw.
struct OptionRefusal {
    const char* label;
    std::function<void()> act;
};
void PrintTo(const OptionRefusal& c, std::ostream* os) { *os << c.label; }

// Constructors report a value of the wrong kind as an invalid option, where the setters raise a
// type mismatch: alignment 1 appears in both tables with different errors. The handler type is
// also case-sensitive, so "Section" and "TESTCASE" are refused.
const OptionRefusal kOptionRefusals[] = {
    {"QalCtorIntegerAlignment", [] { QAL q({{"alignment", 1}}); }},
    {"QalCtorNoValueAlignment", [] { QAL q({{"alignment", Nil{}}}); }},
    {"QalCtorTextTraceback", [] { QAL q({{"alignment", true}, {"traceback", "0"}}); }},
    {"PlanHookCtorCase", [] { PlanHook h({{"type", "Section"}}); }},
    {"PlanHookCtorUpper", [] { PlanHook h({{"type", "TESTCASE"}}); }},
    {"PlanHookCtorNoValue", [] { PlanHook h({{"type", Nil{}}}); }},
    {"PlanHookCtorInteger", [] { PlanHook h({{"type", 1}}); }},
};

class OptionRefusalTest : public ::testing::TestWithParam<OptionRefusal> {};

TEST_P(OptionRefusalTest, FailsWithFault104) {
    try {
        GetParam().act();
        FAIL() << "accepted";
    } catch (const InvalidOptionError& e) {
        // Pins both the code and the text, since a caller may receive either one.
        EXPECT_EQ(e.faultCode, 104);
        EXPECT_EQ(e.faultString, Value("Invalid option for a certain field/element"));
    }
}

INSTANTIATE_TEST_SUITE_P(InitInfoElements, OptionRefusalTest, ::testing::ValuesIn(kOptionRefusals),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(PlanHookTypeTest, RefusedSetterTypeKeepsEveryField) {
    auto hook = make_node<PlanHook>(Map{{"name", "h"}, {"type", "section"}});
    // Three ways to miss the two accepted types: an unknown word, no value, and a wrong capital.
    // Each call also carries a valid name and criteria, which must not be stored when the type is
    // refused.
    for (const Value& type : {Value("suite"), Value(Nil{}), Value("Testcase")}) {
        EXPECT_THROW(hook->set_args({{"name", "renamed"}, {"criteria", "fail"}, {"type", type}}), InvalidOptionError);
        EXPECT_EQ(serialise(hook), "<lghandler><name>h</name><type>section</type><criteria/></lghandler>");
    }
    // The refusals leave the element usable, and an accepted type still replaces "section".
    hook->set_args({{"type", "testcase"}});
    EXPECT_EQ(hook->get("type"), Value("testcase"));
}

TEST(QalTest, SettersAcceptBooleansAndNoValue) {
    QAL q;
    q.set_args({{"alignment", true}, {"traceback", false}, {"pid", 7}});
    EXPECT_EQ(q.get("alignment"), Value(true));
    EXPECT_EQ(q.get("traceback"), Value(false));
    // Only traceback is passed here. No value is legal for it in the setter and is stored as such,
    // not ignored.
    q.set_args({{"traceback", Nil{}}});
    EXPECT_TRUE(q.get("traceback").is_nil());
}

}  // namespace
