#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/datetime.hpp"
#include "platform/errors.hpp"
#include "toplevel/ledgranode.hpp"
#include "toplevel/plainseq.hpp"

using namespace ledgra;
using platform::CivilTime;
using platform::from_civil;

namespace {

class Bare : public LedgraNode {};

// A log-file element in the shape the offsets rely on.
class FakeLog : public LedgraNode {
public:
    FakeLog() {
        tag = "logfile";
        set("filepath", "");
        ensure_attrs().set("begin", 0);
        attrs->set("size", -1);
    }
};

class Timed : public LedgraNode {
public:
    Timed() {
        set("starttime", platform::get_time());
        set("stoptime", Nil{});
        set("runtime", Nil{});
        set("logfile", make_node<FakeLog>());
    }
};

// Keeps its log-file record as steps and sections keep theirs: made on
// first use, between two plain fields.
class Holder : public LedgraNode {
public:
    Holder() {
        tag = "holder";
        set("name", "h");
        set_on_first_use("logfile", &make_record<FakeLog>);
        set("index", 0);
    }
};

std::string to_xml(pugi::xml_node node) {
    std::ostringstream out;
    node.print(out, "", pugi::format_raw);
    return out.str();
}

std::string serialise(const NodePtr& n) {
    pugi::xml_document doc;
    n->generate_dom(doc);
    return to_xml(doc.first_child());
}

std::string temp_path(const std::string& name) {
    return (std::filesystem::temp_directory_path() / (name + std::to_string(::getpid()))).string();
}

}  // namespace

TEST(LedgraNodeTest, DefaultsOfABareElement) {
    auto n = make_node<Bare>();
    EXPECT_EQ(n->get_tag(), "notag");
    EXPECT_FALSE(n->attrs.has_value());
    EXPECT_FALSE(n->isstarted());
    EXPECT_FALSE(n->isstopped());
    EXPECT_EQ(n->get_parent(), nullptr);
    EXPECT_EQ(n->get_logging_mode(), platform::LoggingMode::SingleFile());
    EXPECT_EQ(n->get_logfile(), nullptr);
    EXPECT_EQ(n->get_logfilepath(), "");
    EXPECT_EQ(n->repr(), "LedgraNode");
    EXPECT_THROW(n->get("nothing"), platform::AttributeError);
}

TEST(LedgraNodeTest, StartDropsTheFractionAndStopKeepsIt) {
    auto n = make_node<Timed>();
    n->start();
    DateTime st = n->get("starttime").as_datetime();
    EXPECT_EQ(st.microsecond(), 0);
    n->stop();
    EXPECT_TRUE(n->isstarted());
    EXPECT_TRUE(n->isstopped());
    DateTime sp = n->get("stoptime").as_datetime();
    EXPECT_EQ(n->get("runtime").as_duration(), sp.whole_seconds() - st);
}

TEST(LedgraNodeTest, RunTimeCountsWholeSeconds) {
    auto n = make_node<Timed>();
    auto at = [](int h, int m, int s, int us) { return from_civil(CivilTime{2024, 1, 1, h, m, s, us}); };
    // Started 09:59:59.990, stopped 10:00:00.010: one second.
    n->set("starttime", at(9, 59, 59, 990000));
    n->stop();
    DateTime stop = n->get("stoptime").as_datetime();
    EXPECT_EQ(n->get("runtime").as_duration(), stop.whole_seconds() - at(9, 59, 59, 0));
    // Without runtime a stop writes only the stamp.
    auto only_stop = make_node<Bare>();
    only_stop->set("stoptime", Nil{});
    only_stop->stop();
    EXPECT_TRUE(only_stop->get("stoptime").is_datetime());
    EXPECT_FALSE(only_stop->has("runtime"));
    // A start time that is not a date fails the stop after the stamp.
    auto bad = make_node<Bare>();
    bad->set("starttime", "x");
    bad->set("stoptime", Nil{});
    bad->set("runtime", Nil{});
    EXPECT_THROW(bad->stop(), platform::TypeError);
    EXPECT_FALSE(bad->isstopped());
}

TEST(LedgraNodeTest, LogOffsetsFollowTheGrowingFile) {
    std::string path = temp_path("ledgra_log_");
    {
        std::ofstream f(path);
        f << std::string(1000, 'a');
    }
    auto n = make_node<Timed>();
    n->start_logfile(path);
    auto lf = n->get_logfile();
    EXPECT_EQ(lf->get("filepath").as_text(), path);
    EXPECT_EQ(lf->attrs->at("begin").as_int(), 1000);
    {
        std::ofstream f(path, std::ios::app);
        f << std::string(250, 'b');
    }
    n->stop_logfile();
    EXPECT_EQ(lf->attrs->at("size").as_int(), 250);
    // A begin given as text counts the same.
    lf->attrs->set("begin", "1000");
    n->stop_logfile();
    EXPECT_EQ(lf->attrs->at("size").as_int(), 250);
    // A begin whose size would leave 64 bits (the setters refuse it) fails
    // the stop and leaves the size alone.
    for (const Value& begin : {Value(INT64_MIN), Value("-9223372036854775808")}) {
        lf->attrs->set("begin", begin);
        EXPECT_THROW(n->stop_logfile(), platform::ValueError) << platform::quoted_form(begin);
        EXPECT_EQ(lf->attrs->at("size").as_int(), 250);
    }
    std::filesystem::remove(path);
    // The file has vanished: size is -1 - begin.
    lf->attrs->set("begin", INT64_MAX);
    n->stop_logfile();
    EXPECT_EQ(lf->attrs->at("size").as_int(), INT64_MIN);
    lf->attrs->set("begin", 100);
    n->stop_logfile();
    EXPECT_EQ(lf->attrs->at("size").as_int(), -101);
    // A begin that is not a number fails and leaves size alone.
    lf->attrs->set("begin", "abc");
    EXPECT_THROW(n->stop_logfile(), platform::ValueError);
    EXPECT_EQ(lf->attrs->at("size").as_int(), -101);
}

// A log offset's text is read as a counter's text is: ASCII digits after
// one optional sign, with space, tab, line feed, vertical tab, form feed or
// carriage return either side. Any other text, and a number past 64 bits,
// is refused with int()'s message.
TEST(LedgraNodeTest, AnOffsetTextReadsAsTheWholeNumberItWrites) {
    const std::pair<const char*, int64_t> read[] = {
        {"1000", 1000},     {" 1000", 1000},    {"1000 ", 1000}, {"\t1000\r\n", 1000},
        {"\v1000\f", 1000}, {"\f1000\v", 1000}, {"+7", 7},       {" -7 ", -7},
        {"007", 7},         {"-9223372036854775808", INT64_MIN},  {"9223372036854775807", INT64_MAX},
    };
    for (const auto& [text, number] : read) {
        SCOPED_TRACE(platform::quote_text(text));
        EXPECT_EQ(whole_number(Value(text)), number);
    }
    const char* refused[] = {
        "",    "  ",  "+",     "-",        "+ 5",     "+-5",    "5 5",
        "0x5", "5.0", "1_000", "5\u00a0", "\u0665", "5\x1c", "9223372036854775808", "-9223372036854775809",
        "++5", "-+5", "18446744073709551621", "-18446744073709551621",
    };
    for (const char* text : refused) {
        SCOPED_TRACE(platform::quote_text(text));
        try {
            whole_number(Value(text));
            ADD_FAILURE() << "read as a number";
        } catch (const platform::ValueError& e) {
            EXPECT_EQ(e.str(), "invalid literal for int() with base 10: " + platform::quote_text(text));
        }
    }
}

TEST(LedgraNodeTest, MissingLogFileGivesDefaults) {
    auto n = make_node<Timed>();
    n->start_logfile("/nonexistent/dir/log.txt");
    EXPECT_EQ(n->get_logfile()->attrs->at("begin").as_int(), 0);
    n->stop_logfile();
    EXPECT_EQ(n->get_logfile()->attrs->at("size").as_int(), -1);
    // No log-file element: nothing happens.
    auto bare = make_node<Bare>();
    bare->start_logfile("x");
    bare->stop_logfile();
    EXPECT_EQ(bare->get_logfilepath(), "");
}

TEST(LedgraNodeTest, LogFileLookupPrefersOwnThenInitInfo) {
    auto info = make_node<Bare>();
    auto owner = make_node<Bare>();
    owner->set("initinfo", info);
    EXPECT_EQ(owner->get_logfile(), nullptr);
    auto lf = make_node<FakeLog>();
    info->set("logfile", lf);
    EXPECT_EQ(owner->get_logfile(), lf);
    auto own = make_node<FakeLog>();
    owner->set("logfile", own);
    EXPECT_EQ(owner->get_logfile(), own);
}

TEST(LedgraNodeTest, LoggingModeComesFromTheNearestAncestor) {
    auto grand = make_node<Bare>();
    auto parent = make_node<Bare>();
    auto child = make_node<Bare>();
    parent->set_parent(grand);
    child->set_parent(parent);
    grand->set("_logging", platform::LoggingMode::FilePerTestcase());
    EXPECT_EQ(child->get_logging_mode(), platform::LoggingMode::FilePerTestcase());
    child->set("_logging", platform::LoggingMode::SingleFile());
    EXPECT_EQ(child->get_logging_mode(), platform::LoggingMode::SingleFile());
}

// Fields are found by their name's one shared copy, through a small
// cache of names: a name looked up before any field had it, and
// names that share a cache slot, must each still find their own field.
TEST(LedgraNodeTest, EachNameFindsItsOwnField) {
    auto n = make_node<Bare>();
    const std::string fresh = "looked-up-first-" + std::to_string(::getpid());
    EXPECT_FALSE(n->has(fresh));
    EXPECT_EQ(n->find(fresh), nullptr);
    n->set(fresh, -1);
    EXPECT_EQ(n->get(fresh), Value(-1));
    // More names than the cache has slots.
    const int names = 600;
    for (int i = 0; i < names; ++i) n->set("f" + std::to_string(i), i);
    for (int i = 0; i < names; ++i) EXPECT_EQ(n->get("f" + std::to_string(i)), Value(i)) << i;
    EXPECT_EQ(n->fields().size(), static_cast<size_t>(names) + 1);
    EXPECT_FALSE(n->has("f" + std::to_string(names)));

    // A name looked up once finds the same fields, and names a missing one
    // as the text does.
    const FieldName before_set("named-before-set-" + std::to_string(::getpid()));
    EXPECT_EQ(n->find(before_set), nullptr);
    try {
        n->get(before_set);
        ADD_FAILURE() << "no error for a missing field";
    } catch (const platform::AttributeError& e) {
        EXPECT_EQ(std::string(e.what()), "AttributeError: 'LedgraNode' object has no attribute '" +
                                             std::string(before_set.text()) + "'");
    }
    n->set(before_set.text(), 7);
    EXPECT_EQ(n->get(before_set), Value(7));
    for (int i = 0; i < names; ++i) EXPECT_EQ(n->get(FieldName("f" + std::to_string(i))), Value(i)) << i;
}

TEST(LedgraNodeTest, OrderingByStartTime) {
    auto a = make_node<Bare>();
    auto b = make_node<Bare>();
    DateTime t = platform::get_time();
    a->set("starttime", t);
    b->set("starttime", t);
    EXPECT_FALSE(a->less_than(*b));
    EXPECT_FALSE(b->less_than(*a));
    b->set("starttime", DateTime{t.micros + 1});
    EXPECT_TRUE(a->less_than(*b));
}

// ---- XML serialisation ----

namespace {
class Sample : public LedgraNode {
public:
    Sample() {
        tag = "sample";
        set("starttime", from_civil(CivilTime{2024, 3, 5, 14, 7, 9, 500000}));
        set("name", "x");
        set("result", Nil{});
        set("flag", true);
        set("count", 0);
        set("items", List{});
        set("extra", Map{{"a", 1}});
    }
};

class Ordered : public Sample {
public:
    Ordered() {
        static const std::vector<std::string> order = {"result", "starttime"};
        children_ = &order;
        set("result", "passed");
    }
};
}  // namespace

TEST(XmlRuleTest, AttributesInOrderAndNoChildren) {
    auto n = make_node<Bare>();
    n->tag = "logfile";
    n->ensure_attrs().set("begin", 0);
    n->attrs->set("size", -1);
    EXPECT_EQ(serialise(n), "<logfile begin=\"0\" size=\"-1\"/>");
    auto empty = make_node<Bare>();
    empty->ensure_attrs();
    EXPECT_EQ(serialise(empty), "<notag/>");
    auto odd = make_node<Bare>();
    odd->ensure_attrs().set("t", true);
    odd->attrs->set("n", Nil{});
    EXPECT_EQ(serialise(odd), "<notag t=\"True\" n=\"None\"/>");
}

TEST(XmlRuleTest, FieldsInFirstAssignmentOrder) {
    auto n = make_node<Sample>();
    const std::string expected =
        "<sample><starttime>2024-03-05T14:07:09</starttime><name>x</name><flag>1</flag><count>0</count>"
        "<extra>{'a': 1}</extra></sample>";
    EXPECT_EQ(serialise(n), expected);
    // Parent and flags never appear; a restamped start time keeps its place.
    n->set_parent(make_node<Bare>());
    n->set("stoptime", Nil{});
    n->start();
    n->stop();
    std::string again = serialise(n);
    EXPECT_EQ(again.find("<sample><starttime>"), 0u);
    EXPECT_NE(again.find("<stoptime>"), std::string::npos);
    EXPECT_EQ(again.find("_is"), std::string::npos);
}

TEST(XmlRuleTest, ChildrenListFixesTheOrder) {
    EXPECT_EQ(serialise(make_node<Ordered>()),
              "<sample><result>passed</result><starttime>2024-03-05T14:07:09</starttime></sample>");
}

TEST(XmlRuleTest, ListsOfElementsAndSimpleValues) {
    auto owner = make_node<Bare>();
    auto a = make_node<Bare>();
    a->tag = "a";
    auto b = make_node<Bare>();
    b->tag = "b";
    owner->set("kids", List{Value(a), Value(b)});
    owner->set("tenth", 0.1);
    owner->set("big", 1e16);
    owner->set("hundred", 100.0);
    owner->set("whole", 100);
    owner->set("pair", Tuple{{Value("a"), Value(1)}});
    EXPECT_EQ(serialise(owner),
              "<notag><a/><b/><tenth>0.1</tenth><big>1e+16</big><hundred>100.0</hundred><whole>100</whole>"
              "<pair>('a', 1)</pair></notag>");
}

TEST(XmlRuleTest, SimpleChildOfNone) {
    auto n = make_node<Bare>();
    n->set("stoptime", Nil{});
    pugi::xml_document doc;
    auto node = n->generate_simple_elt_dom(doc, "stoptime");
    EXPECT_EQ(to_xml(node), "<stoptime/>");
}

// A record made on first use is written with its defaults in its place,
// and whatever reaches it through one element's store changes that
// element's record only, before and after the element stops (when an
// unchanged-form record is kept as its values), unless someone else holds it.
TEST(XmlRuleTest, RecordsMadeOnFirstUseAreEachElementsOwn) {
    const std::string untouched =
        "<holder><name>h</name><logfile begin=\"0\" size=\"-1\"><filepath/></logfile><index>0</index></holder>";
    auto a = make_node<Holder>();
    auto b = make_node<Holder>();
    EXPECT_EQ(serialise(a), untouched);
    EXPECT_TRUE(a->has("logfile"));

    // Reached through a const store too, as const accessors of records do.
    const LedgraNode& a_const = *a;
    a_const.get_node("logfile")->set("filepath", "a.log");
    a->get_node("logfile")->attrs->set("begin", 5);
    const std::string a_set =
        "<holder><name>h</name><logfile begin=\"5\" size=\"-1\"><filepath>a.log</filepath></logfile>"
        "<index>0</index></holder>";
    EXPECT_EQ(serialise(a), a_set);
    EXPECT_EQ(serialise(b), untouched);

    a->stop();
    b->stop();
    EXPECT_EQ(serialise(a), a_set);
    EXPECT_EQ(serialise(b), untouched);
    a->get_node("logfile")->attrs->set("size", 7);
    EXPECT_EQ(a->get_node("logfile")->get("filepath"), Value("a.log"));
    EXPECT_EQ(serialise(a), "<holder><name>h</name><logfile begin=\"5\" size=\"7\"><filepath>a.log</filepath>"
                            "</logfile><index>0</index></holder>");
    EXPECT_EQ(serialise(b), untouched);
    EXPECT_EQ(serialise(make_node<Holder>()), untouched);

    // A record someone holds across the stop stays the element's.
    auto c = make_node<Holder>();
    NodePtr held = c->get_node("logfile");
    c->stop();
    held->set("filepath", "late.log");
    EXPECT_EQ(c->get_node("logfile"), held);
    EXPECT_EQ(c->get_logfilepath(), "late.log");

    // Setting the field replaces the record, in the same place.
    b->set("logfile", "gone");
    EXPECT_EQ(serialise(b), "<holder><name>h</name><logfile>gone</logfile><index>0</index></holder>");
}

// Each way into an element's store hands out the element's own record,
// also after the element stopped: what a caller changes through it changes
// that element only.
TEST(XmlRuleTest, EveryWayToARecordGivesTheElementsOwn) {
    const std::string untouched =
        "<holder><name>h</name><logfile begin=\"0\" size=\"-1\"><filepath/></logfile><index>0</index></holder>";
    auto through_fields = [](const LedgraNode& holder) {
        for (const auto& field : holder.fields())
            if (*field.name == "logfile") return field.value.is_node() ? field.value.node_as<LedgraNode>() : nullptr;
        return NodePtr();
    };
    const std::pair<const char*, std::function<NodePtr(LedgraNode&)>> ways[] = {
        {"get_node", [](LedgraNode& holder) { return holder.get_node("logfile"); }},
        {"find", [](LedgraNode& holder) { return holder.find("logfile")->node_as<LedgraNode>(); }},
        {"get", [](LedgraNode& holder) { return holder.get("logfile").node_as<LedgraNode>(); }},
        {"fields", through_fields},
    };
    for (const auto& [way, reach] : ways) {
        for (bool stopped : {false, true}) {
            SCOPED_TRACE(std::string(way) + (stopped ? ", stopped" : ""));
            auto a = make_node<Holder>();
            auto b = make_node<Holder>();
            if (stopped) {
                a->get_node("logfile")->set("filepath", "a.log");
                a->stop();
                b->stop();
            }
            NodePtr record = reach(*a);
            ASSERT_NE(record, nullptr);
            record->attrs->set("begin", 5);
            record->set("filepath", "mine.log");
            EXPECT_EQ(reach(*a), record);
            EXPECT_EQ(a->get_logfilepath(), "mine.log");
            EXPECT_EQ(serialise(a),
                      "<holder><name>h</name><logfile begin=\"5\" size=\"-1\"><filepath>mine.log</filepath></logfile>"
                      "<index>0</index></holder>");
            EXPECT_EQ(serialise(b), untouched);
            EXPECT_EQ(serialise(make_node<Holder>()), untouched);
        }
    }
}

// Reading a record's field where the record is kept (the shared one, the
// element's own, or the tuple of its values once the element stopped)
// leaves a record not used yet as it is.
TEST(XmlRuleTest, RecordFieldReadsARecordWhereItIsKept) {
    constexpr size_t LOGFILE = 1;  // Holder's second field
    const FieldName logfile_field("logfile"), filepath_field("filepath");
    auto shared = make_node<Holder>();
    auto packed = make_node<Holder>();
    packed->get_node("logfile")->set("filepath", "p.log");
    packed->get_node("logfile")->attrs->set("begin", 5);
    packed->stop();
    ASSERT_TRUE(shared->holds_stand_in(LOGFILE));
    ASSERT_TRUE(packed->holds_stand_in(LOGFILE));
    auto own = make_node<Holder>();
    own->get_node("logfile")->set("filepath", "o.log");

    const std::vector<std::pair<NodePtr, Value>> cases = {{shared, Value("")}, {packed, Value("p.log")}, {own, Value("o.log")}};
    for (const auto& [holder, filepath] : cases) {
        auto [record, value] = holder->record_field(logfile_field, filepath_field);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->tag, "logfile");
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(*value, filepath);
        EXPECT_EQ(holder->record_field(logfile_field, FieldName("nosuchfield")).value, nullptr);
    }
    EXPECT_TRUE(shared->holds_stand_in(LOGFILE));
    EXPECT_TRUE(packed->holds_stand_in(LOGFILE));
    EXPECT_EQ(packed->get_node("logfile")->attrs->at("begin"), Value(5));

    auto [record, value] = shared->record_field(FieldName("name"), filepath_field);
    EXPECT_EQ(record, nullptr);
    EXPECT_EQ(value, nullptr);
    EXPECT_THROW(shared->record_field(FieldName("nosuchrecord"), filepath_field), platform::AttributeError);
}

// A stopped element's log measured afterwards, as a stop request does,
// keeps its record packed.
TEST(XmlRuleTest, ALogMeasuredAfterTheStopStaysPacked) {
    constexpr size_t LOGFILE = 1;  // Holder's second field
    const std::string path = temp_path("ledgra_packed_log");
    std::ofstream(path, std::ios::binary) << "abcd";
    auto holder = make_node<Holder>();
    holder->start_logfile(path);
    std::ofstream(path, std::ios::app | std::ios::binary) << "efg";
    holder->stop();
    holder->stop_logfile();
    std::filesystem::remove(path);
    EXPECT_TRUE(holder->holds_stand_in(LOGFILE));
    EXPECT_EQ(serialise(holder), "<holder><name>h</name><logfile begin=\"4\" size=\"3\"><filepath>" + path +
                                     "</filepath></logfile><index>0</index></holder>");
}

TEST(PlainSeqTest, WritesOneElementPerItem) {
    auto parent = make_node<Bare>();
    parent->set("first", "f");
    auto hosts = make_node<PlainSeq>("host", Map{{"ignored", 1}});
    EXPECT_EQ(hosts->size(), 0u);
    parent->set("hosts", hosts);
    hosts->extend({"a", "b"});
    hosts->append("c");
    hosts->append("c");
    hosts->append("");
    hosts->extend({});
    EXPECT_EQ(serialise(parent),
              "<notag><first>f</first><host>a</host><host>b</host><host>c</host><host>c</host><host/></notag>");
}
