// Each init-info and test-management element, new and after updates, as it
// is written into the detailed report.
#include <gtest/gtest.h>

#include <functional>

#include "infra/infra.hpp"
#include "initinfo/id/vemoref.hpp"
#include "initinfo/interface.hpp"
#include "initinfo/testee.hpp"
#include "testscriptinitinfo/planhook.hpp"
#include "testscriptinitinfo/script/vcs.hpp"
#include "tests/elements_initinfo/xml_support.hpp"
#include "tsinitinfo/params/capbound.hpp"
#include "tsinitinfo/params/report/qal.hpp"
#include "tsinitinfo/vektree/vekbundle.hpp"
#include "vemo/vemosend.hpp"
#include "vemo/vemotraits.hpp"
#include "yav/multiyav/hv.hpp"
#include "yav/yavactive.hpp"
#include "yav/yavsetup.hpp"

using namespace ledgra;
using ledgra::testing::serialise;

namespace {

// One row of the golden table. The row holds a recipe, not an element: make runs only when a test
// body calls it, so filling the table at start-up builds closures and maps but no nodes.
struct GoldenCase {
    // Returned unchanged as the test's name suffix, so GoogleTest's naming rules apply: letters
    // and digits, no spaces or hyphens, not empty, and no two rows alike.
    const char* label;
    std::function<NodePtr()> make;
    // Compared as one exact string, so tag order, attribute order and the form of empty tags all
    // count.
    const char* xml;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// GoldenCase. Without it a failing row would be shown as a dump of the struct's bytes.
void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.label; }

// Builds T, then applies each map with its keyword setter in turn.
template <class T>
std::function<NodePtr()> built(Map ctor_args, std::vector<Map> updates = {}) {
    // Captured by copy because the parameters are gone once built() returns, long before the test
    // calls the closure.
    return [=] {
        auto node = make_node<T>(ctor_args);
        // Order matters, since a later map acts on what the earlier ones left.
        // CapBoundJobsFirstKeepsOrder sets jobs to 7 and then errors to 8, yet expects errors
        // first: the written order belongs to the element, not to the calls.
        for (const Map& m : updates) node->set_args(m);
        return NodePtr(node);
    };
}

// Builds T without arguments, then lets the holder change fields directly.
template <class T>
std::function<NodePtr()> held(std::function<void(T&)> change = [](T&) {}) {
    // The default change does nothing, which gives the rows for new elements. Unlike built(), this
    // passes no Map to the constructor, so it also works for VemoRef, which cannot be constructed
    // from one.
    return [=] {
        auto node = make_node<T>();
        // Run while the pointer still has its concrete type, so that change can use members of T
        // before the node is returned as a plain NodePtr.
        change(*node);
        return NodePtr(node);
    };
}

// Has to be defined above kCases: objects at namespace scope are initialised in order of
// definition, and rows there copy this map while the table is being filled. The rows that use it
// expect the same XML as a new element, so these two keys must leave no trace.
const Map kRequestKeys = {{"clienthost", "host1"}, {"pid", "42"}};

// Rows that look alike pin down different rules. Setting a field to Nil drops its tag, while empty
// text keeps an empty one: VcsRootCleared has no root tag, VcsNew has <root/>. VemoAttribute
// instead writes a Nil value as None, and true as True where other elements write 1. Testee turns
// 0 and false into an empty value, but Interface writes 0 for both.
const GoldenCase kCases[] = {
    // error-report switches
    {"QalNew", built<QAL>({}), "<qal/>"},
    {"QalBothSet", built<QAL>({{"alignment", true}, {"traceback", false}}),
     "<qal><alignment>1</alignment><traceback>0</traceback></qal>"},
    {"QalOnlyTraceback", built<QAL>({{"traceback", true}}), "<qal><traceback>1</traceback></qal>"},
    {"QalSetterClearsAlignment", built<QAL>({{"alignment", true}}, {{{"alignment", Nil{}}, {"traceback", true}}}),
     "<qal><traceback>1</traceback></qal>"},
    {"QalRunSwitchWritesDirectly", held<QAL>([](QAL& q) { q.set("alignment", false); }),
     "<qal><alignment>0</alignment></qal>"},
    // limits
    {"CapBoundNew", built<CapBound>({}), "<max><errors>10</errors><jobs>-1</jobs></max>"},
    {"CapBoundSetterTexts", built<CapBound>({}, {{{"errors", "20"}, {"jobs", "3"}, {"clienthost", "h"}}}),
     "<max><errors>20</errors><jobs>3</jobs></max>"},
    {"CapBoundJobsCleared", built<CapBound>({}, {{{"jobs", Nil{}}}}), "<max><errors>10</errors></max>"},
    {"CapBoundJobsFirstKeepsOrder", built<CapBound>({}, {{{"jobs", "7"}}, {{"errors", "8"}}}),
     "<max><errors>8</errors><jobs>7</jobs></max>"},
    {"CapBoundCtorStoresAnything", built<CapBound>({{"errors", 5}, {"nofield", "x"}}),
     "<max><errors>5</errors><jobs>-1</jobs></max>"},
    {"CapBoundLimitRequestIntegers", held<CapBound>([](CapBound& c) { c.set("jobs", 4); }),
     "<max><errors>10</errors><jobs>4</jobs></max>"},
    {"CapBoundRequestKeysOnly", built<CapBound>({}, {kRequestKeys}), "<max><errors>10</errors><jobs>-1</jobs></max>"},
    // posting state
    {"VemoSendNew", built<VemoSend>({}), "<post><status/><cmd/></post>"},
    {"VemoSendFull", built<VemoSend>({}, {{{"status", "failed"}, {"cmd", "import"}, {"error", "refused"}}}),
     "<post><status>failed</status><cmd>import</cmd><error>refused</error></post>"},
    {"VemoSendCtor", built<VemoSend>({{"error", "x"}, {"status", "ok"}}),
     "<post><status>ok</status><cmd/><error>x</error></post>"},
    // source control
    {"VcsNew", built<VCS>({}), "<vcs><root/><repository/></vcs>"},
    {"VcsFull", built<VCS>({{"root", "/ws"}}, {{{"repository", "tests"}}}),
     "<vcs><root>/ws</root><repository>tests</repository></vcs>"},
    {"VcsRootCleared", built<VCS>({}, {{{"root", Nil{}}}}), "<vcs><repository/></vcs>"},
    // test-system package
    {"VekBundleNew", built<VEKBundle>({}), "<package/>"},
    {"VekBundleNameOnly", built<VEKBundle>({{"name", "ats"}}), "<package><name>ats</name></package>"},
    {"VekBundleFull", built<VEKBundle>({}, {{{"version", "1.2"}, {"name", "ats"}}}),
     "<package><name>ats</name><version>1.2</version></package>"},
    // test-management identifiers
    {"VemoRefNew", held<VemoRef>(), "<vemo/>"},
    {"VemoRefFull",
     held<VemoRef>([](VemoRef& r) { r.set_args({{"config", "C-9"}, {"case", "TC-1"}, {"pid", "1"}}); }),
     "<vemo><case>TC-1</case><config>C-9</config></vemo>"},
    // script handler declaration
    {"PlanHookNew", built<PlanHook>({}), "<lghandler><name/><type>testcase</type><criteria/></lghandler>"},
    {"PlanHookFull", built<PlanHook>({{"criteria", "fail|error"}, {"type", "section"}, {"name", "collect"}}),
     "<lghandler><name>collect</name><type>section</type><criteria>fail|error</criteria></lghandler>"},
    {"PlanHookSetterNameCleared", built<PlanHook>({{"name", "h"}}, {{{"name", Nil{}}, {"type", "section"}}}),
     "<lghandler><type>section</type><criteria/></lghandler>"},
    {"PlanHookRequestKeysIgnored", built<PlanHook>(kRequestKeys, {kRequestKeys}),
     "<lghandler><name/><type>testcase</type><criteria/></lghandler>"},
    // test-management attribute
    {"VemoAttributeNew", built<VemoAttribute>({}), "<attribute name=\"\"/>"},
    {"VemoAttributeFull", built<VemoAttribute>({{"attrs", Map{{"name", "release"}, {"other", "x"}}}, {"value", "7.1"}}),
     "<attribute name=\"release\">7.1</attribute>"},
    {"VemoAttributeMapWithoutName", built<VemoAttribute>({{"attrs", Map{{"other", "x"}}}, {"value", "v"}}),
     "<attribute name=\"\">v</attribute>"},
    {"VemoAttributeNoValueIsNone", built<VemoAttribute>({}, {{{"value", Nil{}}}}), "<attribute name=\"\">None</attribute>"},
    {"VemoAttributeCtorNoValueIsNone", built<VemoAttribute>({{"value", Nil{}}}), "<attribute name=\"\">None</attribute>"},
    {"VemoAttributeBoolean", built<VemoAttribute>({{"value", true}}), "<attribute name=\"\">True</attribute>"},
    {"VemoAttributeSetterKeepsName",
     built<VemoAttribute>({{"attrs", Map{{"name", "n"}}}}, {{{"value", "v2"}}}),
     "<attribute name=\"n\">v2</attribute>"},
    // unit under test and interface
    {"TesteeNew", held<Testee>(), "<testee><value/></testee>"},
    {"TesteeText", [] { return NodePtr(make_node<Testee>("abc")); }, "<testee><value>abc</value></testee>"},
    {"TesteeZero", [] { return NodePtr(make_node<Testee>(0)); }, "<testee><value/></testee>"},
    {"TesteeFalse", [] { return NodePtr(make_node<Testee>(false)); }, "<testee><value/></testee>"},
    {"TesteeTrue", [] { return NodePtr(make_node<Testee>(true)); }, "<testee><value>1</value></testee>"},
    {"TesteeValueCleared", held<Testee>([](Testee& t) { t.set("value", Nil{}); }), "<testee/>"},
    {"InterfaceNew", held<Interface>(), "<interface><value/></interface>"},
    {"InterfaceText", [] { return NodePtr(make_node<Interface>("abc")); }, "<interface><value>abc</value></interface>"},
    {"InterfaceZero", [] { return NodePtr(make_node<Interface>(0)); }, "<interface><value>0</value></interface>"},
    {"InterfaceFalse", [] { return NodePtr(make_node<Interface>(false)); }, "<interface><value>0</value></interface>"},
    {"InterfaceTrue", [] { return NodePtr(make_node<Interface>(true)); }, "<interface><value>1</value></interface>"},
    {"InterfaceEmptyText", [] { return NodePtr(make_node<Interface>("")); }, "<interface><value/></interface>"},
    // emulated devices
    {"YavSetupNew", held<YAVSetup>(),
     "<initinfo><appid/><options/><timeout/><path/><host/><image><name/><directory/></image>"
     "<logfile begin=\"0\" size=\"-1\"/></initinfo>"},
    {"YavSetupFull", held<YAVSetup>([](YAVSetup& y) {
         y.set("appid", 10);
         y.set("options", "-e8 -s8");
         y.set("timeout", true);
         y.set("path", "/img");
         // Nil removes the host tag from the expected text, whereas YavSetupNew has <host/>.
         y.set("host", Nil{});
         // Changes the image the constructor made, in place, so its untouched directory is still
         // written as an empty tag.
         y.get_node<Image>("image")->set("name", "dev.bin");
         // The path becomes the text of the logfile element, beside the begin and size attributes,
         // which keep their defaults of 0 and -1.
         y.get_node<LogFile>("logfile")->set("filepath", "/var/log/yav.log");
     }),
     "<initinfo><appid>10</appid><options>-e8 -s8</options><timeout>1</timeout><path>/img</path>"
     "<image><name>dev.bin</name><directory/></image>"
     "<logfile begin=\"0\" size=\"-1\">/var/log/yav.log</logfile></initinfo>"},
    {"YavActiveNew", held<YAVActive>(),
     "<yavactive><image><name/><directory/></image><appid/><options/><timeout/><device/></yavactive>"},
    {"YavActiveFull", held<YAVActive>([](YAVActive& y) {
         // Replaces the whole image node instead of editing the existing one; the new node must
         // still be written first, ahead of appid.
         y.set("image", make_node<Image>(Map{{"name", "a"}, {"directory", "/d"}}));
         y.set("appid", "12");
         y.set("options", "-x");
         y.set("timeout", 30);
         y.set("device", "dev0");
     }),
     "<yavactive><image><name>a</name><directory>/d</directory></image><appid>12</appid><options>-x</options>"
     "<timeout>30</timeout><device>dev0</device></yavactive>"},
    {"HvNew", held<HV>(), "<hv><image><name/><directory/></image><options/><timeout/></hv>"},
    {"HvImageCleared", held<HV>([](HV& h) {
         // Clearing a nested element removes it with its children, so not even an empty image tag
         // is left.
         h.set("image", Nil{});
         h.set("timeout", "5");
     }),
     "<hv><options/><timeout>5</timeout></hv>"},
};

class GoldenXmlTest : public ::testing::TestWithParam<GoldenCase> {};

// The element is built inside the test body, so a constructor or setter that throws fails its own
// row and the others still run.
TEST_P(GoldenXmlTest, WritesItsLayout) { EXPECT_EQ(serialise(GetParam().make()), GetParam().xml); }

// The generator names each test by its label instead of its index, so one row can be picked with a
// filter such as *WritesItsLayout/QalNew.
INSTANTIATE_TEST_SUITE_P(InitInfoElements, GoldenXmlTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(InitInfoElementsTest, TagsAndNoAttributes) {
    // VemoAttribute is left out because it does carry attributes: even a new one has a name entry.
    const std::pair<NodePtr, const char*> tags[] = {
        {make_node<QAL>(), "qal"},          {make_node<CapBound>(), "max"},     {make_node<VemoSend>(), "post"},
        {make_node<VCS>(), "vcs"},          {make_node<VEKBundle>(), "package"}, {make_node<VemoRef>(), "vemo"},
        {make_node<PlanHook>(), "lghandler"}, {make_node<Testee>(), "testee"}, {make_node<Interface>(), "interface"},
        {make_node<YAVSetup>(), "initinfo"}, {make_node<YAVActive>(), "yavactive"}, {make_node<HV>(), "hv"},
    };
    for (const auto& [node, tag] : tags) {
        EXPECT_EQ(node->get_tag(), tag);
        // Looks at the outer node only. YAVSetup passes although its logfile child is written with
        // begin and size attributes.
        EXPECT_FALSE(node->get_attrs().has_value()) << tag;
    }
}

// The expected names follow the header paths: tsinitinfo/params/report/qal.hpp gives
// tsinitinfo.params.report.qal, with zorvat.ledgra in front and the class name at the end. They
// are read from the class, without building an element.
TEST(InitInfoElementsTest, ModulePaths) {
    EXPECT_EQ(QAL::static_kind().full_name(), "zorvat.ledgra.tsinitinfo.params.report.qal.QAL");
    EXPECT_EQ(PlanHook::static_kind().full_name(), "zorvat.ledgra.testscriptinitinfo.planhook.PlanHook");
    EXPECT_EQ(VemoAttribute::static_kind().full_name(), "zorvat.ledgra.vemo.vemotraits.VemoAttribute");
    EXPECT_EQ(HV::static_kind().full_name(), "zorvat.ledgra.yav.multiyav.hv.HV");
}

TEST(InitInfoElementsTest, VemoRefTakesNoArguments) {
    // Checked at compile time, so giving VemoRef a constructor that accepts a Map stops this file
    // from building instead of failing one test.
    static_assert(!std::is_constructible_v<VemoRef, Map>);
    auto ref = make_node<VemoRef>();
    // Both fields can be read on a new element but hold nil, not empty text, which is why
    // VemoRefNew expects a bare <vemo/>.
    EXPECT_TRUE(ref->get("case").is_nil());
    EXPECT_TRUE(ref->get("config").is_nil());
}

TEST(InitInfoElementsTest, EachDeviceOwnsItsImageAndLog) {
    auto a = make_node<YAVSetup>();
    auto b = make_node<YAVSetup>();
    // Compares pointers, not contents: two new devices have equal images, but they must be
    // separate nodes.
    EXPECT_NE(a->get_node<Image>("image"), b->get_node<Image>("image"));
    EXPECT_NE(a->get_node<LogFile>("logfile"), b->get_node<LogFile>("logfile"));
    // Backs up the pointer checks by behaviour: a write through one device must not show in the
    // other, whose name stays empty.
    a->get_node<Image>("image")->set("name", "only-a");
    EXPECT_EQ(b->get_node<Image>("image")->get("name"), Value(""));
}

TEST(InitInfoElementsTest, AttributeMapsAreNotShared) {
    auto a = make_node<VemoAttribute>();
    auto b = make_node<VemoAttribute>();
    // Here name is a direct key of the setter and ends up in the attribute map, while the
    // constructor rows pass it inside attrs.
    a->set_args({{"name", "a"}});
    // Were the default map one shared object, b would now read "a" as well.
    EXPECT_EQ(b->get_attrs()->at("name"), Value(""));
    // Shows that the setter took effect; otherwise the check on b would pass even if set_args did
    // nothing.
    EXPECT_EQ(a->get_attrs()->at("name"), Value("a"));
}

}  // namespace
