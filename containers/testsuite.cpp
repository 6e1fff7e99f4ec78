/*
 * Builds the report trees of a test suite and of a testscript and lets client requests fill them
 * in. Constructors give the nodes their tags and starting values, and the `set_args` methods check
 * a request's map before they store what it holds. Nested maps travel down to the node that keeps
 * them: a suite's init-info passes `params` on to the run parameters, which pass `qal` on to the
 * report settings. A testscript also creates its testcases and common sections and finds them
 * again by walking its lists, where the earliest match counts.
 */
#include "containers/testsuite.hpp"

#include <algorithm>
#include <vector>

#include "infra/element_support.hpp"
#include "infra/infra.hpp"
#include "platform/datetime.hpp"
#include "platform/errors.hpp"
#include "results/summary.hpp"
#include "testscriptinitinfo/script/vcs.hpp"
#include "tsinitinfo/params/capbound.hpp"
#include "tsinitinfo/params/report/qal.hpp"
#include "tsinitinfo/vektree/vekbundle.hpp"
#include "vemo/vemosend.hpp"
#include "vemo/vemotraits.hpp"
#include "testscript/casephase.hpp"
#include "testscript/element_lookups.hpp"
#include "testscript/caseverdict.hpp"
#include "testscript/partverdict.hpp"
#include "testsuite/notefile.hpp"
#include "testsuite/suitehalt.hpp"
#include "testsuite/taskrun.hpp"

namespace ledgra::platform {

using platform::TypeError;

LEDGRA_DEFINE_NODE_KIND(ReportParams, "zorvat.ledgra.tsinitinfo.params.report", LedgraNode)
LEDGRA_DEFINE_NODE_KIND(Params, "zorvat.ledgra.tsinitinfo.params", LedgraNode)
LEDGRA_DEFINE_NODE_KIND(Vek, "zorvat.ledgra.tsinitinfo.vektree", LedgraNode)
LEDGRA_DEFINE_NODE_KIND(VemoSettings, "zorvat.ledgra.vemo", LedgraNode)
LEDGRA_DEFINE_NODE_KIND(TestSuiteInitInfo, "zorvat.ledgra.tsinitinfo", LedgraNode)
LEDGRA_DEFINE_NODE_KIND(TestSuite, "zorvat.ledgra.testsuite", LedgraNode)
LEDGRA_DEFINE_NODE_KIND(TestScriptInitInfo, "zorvat.ledgra.testscriptinitinfo", LedgraNode)
LEDGRA_DEFINE_NODE_KIND(TestScript, "zorvat.ledgra.testscript", LedgraNode)

ReportParams::ReportParams() {
    // Of the flags set here, `count_common_result_summary` alone starts true;
    // TestSuite::count_common_result_summary() reads it from this node.
    tag = "report";
    set("sort", false);
    set("outofrange", false);
    set("uniquesuites", false);
    set("count_common_result_summary", true);
    set("qal", make_node<QAL>());
}

// The report settings exist from the start, so `set_args` can reach their QAL record without
// creating anything first.
Params::Params() {
    tag = "params";
    set("rerun", false);
    set("uniquetid", false);
    set("cli", "");
    set("report", make_node<ReportParams>());
    set("max", make_node<CapBound>());
}

// Takes `cli` and `qal` only; the other run parameters keep their values whatever the map holds.
// `qal` updates the existing record, and does so before `cli` is stored: if that setter throws,
// `cli` still has its old value.
void Params::set_args(const Map& args) {
    static const ArgsDef def = {{"cli", 0, ArgType::Text}, {"qal", 0, ArgType::Map}};
    ParamGuard::validate(def, args);
    if (const Value* qal = args.find("qal"); qal && qal->is_map())
        report()->get_node<QAL>("qal")->set_args(qal->as_map());
    copy_present(*this, args, {"cli"});
}

Vek::Vek() {
    tag = "vek";
    set("path", false);
    set("version", false);
    set("packages", List{});
}

void Vek::set_args(const Map& args) {
    // The report writes each value as an element's text: all are checked
    // before any is kept.
    static const ArgsDef def = {
        {"path", 0, ArgType::Text}, {"version", 0, ArgType::Text}, {"package", 0, ArgType::Map}};
    ParamGuard::validate(def, args);
    const Value* pkg = args.find("package");
    // The package has a table of its own, which the outer one does not apply: that one only sees
    // that `package` is a map. Checking it after the copy below would leave a new path or version
    // behind when the package is refused.
    if (pkg && pkg->is_map()) ParamGuard::validate(VEKBundle::args_def(), pkg->as_map());
    copy_present(*this, args, {"path", "version"});
    // Path and version are overwritten by a later request, while packages pile up: the same
    // package sent twice is listed twice.
    if (pkg && pkg->is_map()) list("packages").push_back(Value(make_node<VEKBundle>(pkg->as_map())));
}

void Vek::add_packages(const List& pairs) {
    // Every pair is checked before one is added, so a bad list adds nothing.
    std::vector<Map> packages;
    packages.reserve(pairs.size());
    for (const Value& pair : pairs) {
        if (!pair.is_list() || pair.as_list().size() != 2)
            throw TypeError("a package is a pair of name and version");
        const List& items = pair.as_list();
        // The pair ("numlib", "1.2") becomes the map name = "numlib", version = "1.2", the form
        // that both the table and the bundle's constructor take. The size test above makes the two
        // indexes valid.
        packages.push_back(Map{{"name", items[0]}, {"version", items[1]}});
        ParamGuard::validate(VEKBundle::args_def(), packages.back());
    }
    for (const Map& package : packages) list("packages").push_back(Value(make_node<VEKBundle>(package)));
}

VemoSettings::VemoSettings() {
    tag = "vemo";
    set("dnsname", "");
    set("post", make_node<VemoSend>());
    set("bgPost", false);
    set("attributes", List{});
}

namespace {

// The detailed report writes the settings' values as element texts, the
// attribute's name as an XML attribute and its value in its text form; the
// test-management records key their fields by the attributes' names and
// add the archive file to a `custom_attr_c` map.
void check_vemo_settings(const Map& args) {
    static const ArgsDef def = {{"dnsname", 0, ArgType::Text},
                                {"post", 0, ArgType::Map},
                                {"bgPost", 0, ArgType::Bool},
                                {.arg_name = "attributes", .mand = 0, .types = ArgType::List, .takes_none = false}};
    ParamGuard::validate(def, args);
    if (const Value* post = args.find("post"); post && post->is_map())
        ParamGuard::validate(VemoSend::args_def(), post->as_map());
    const Value* attributes = args.find("attributes");
    // A none given for `attributes` has been refused by the table, so past this line the value is
    // a list and as_list() needs no further test.
    if (!attributes) return;
    static const ArgsDef one_attribute = {{.arg_name = "attributes",
                                           .mand = 0,
                                           .types = ArgType::Map,
                                           .mand_keys = std::vector<std::string>{"name", "value"},
                                           .takes_none = false}};
    static const ArgsDef named = {{.arg_name = "name", .mand = 0, .types = ArgType::Text, .takes_none = false}};
    static const ArgsDef custom = {
        {.arg_name = "custom_attr_c", .mand = 0, .types = ArgType::Map, .takes_none = false}};
    for (const Value& item : attributes->as_list()) {
        // The steps of this loop depend on their order: the item must be known to be a map before
        // as_map(), to have both keys before at(), and to have a text as its name before
        // as_text(). The item is wrapped in a map of one entry because the guard checks named
        // arguments, not bare values.
        ParamGuard::validate(one_attribute, Map{{"attributes", item}});
        const Map& attribute = item.as_map();
        ParamGuard::validate(named, attribute);
        // The value's type depends on the name: "custom_attr_c" with the text "x" is refused,
        // while "owner" with the same text passes.
        if (attribute.at("name").as_text() == "custom_attr_c")
            ParamGuard::validate(custom, Map{{"custom_attr_c", attribute.at("value")}});
    }
}

}  // namespace

// Everything is checked up front, which is why the loop below reads `name` and `value` of each
// attribute without testing for them.
void VemoSettings::set_args(const Map& args) {
    check_vemo_settings(args);
    copy_present(*this, args, {"dnsname", "bgPost"});
    // A new record takes the place of the old one, so values that an earlier request put into
    // `post` are not carried over.
    if (const Value* post = args.find("post"); post && post->is_map())
        set("post", make_node<VemoSend>(post->as_map()));
    if (const Value* attributes = args.find("attributes")) {
        // The elements are collected aside and then stored as a whole. The new list replaces the
        // earlier attributes instead of extending them, so an empty list clears them.
        List kept;
        for (const Value& item : attributes->as_list()) {
            const Map& attribute = item.as_map();
            // The name goes into the element's `attrs` and the value beside it: name "owner" with
            // value "x" gives attrs = {name: "owner"}, value = "x".
            auto element = make_node<VemoAttribute>(
                Map{{"attrs", Map{{"name", attribute.at("name")}}}, {"value", attribute.at("value")}});
            kept.push_back(Value(element));
        }
        set("attributes", std::move(kept));
    }
}

TestSuiteInitInfo::TestSuiteInitInfo() {
    tag = "initinfo";
    set("name", "");
    set("jobid", "");
    set("submitter", "");
    set("user", "");
    set("image", "");
    set("testbed", "");
    set("release", "");
    set("hosts", make_node<PlainSeq>("host"));
    set("vek", make_node<Vek>());
    set("params", make_node<Params>());
}

// Works in two passes over the hosts, one to check and one to append, with the run parameters
// taken in between. A bad host in the middle of a list therefore leaves the earlier ones out as
// well.
void TestSuiteInitInfo::set_args(const Map& args) {
    static const ArgsDef def = {
        {"name", 0, ArgType::Text},    {"jobid", 0, ArgType::Text},   {"submitter", 0, ArgType::Text},
        {"user", 0, ArgType::Text},    {"image", 0, ArgType::Text},   {"testbed", 0, ArgType::Text},
        {"release", 0, ArgType::Text}, {"host", 0, {ArgType::Text, ArgType::List}},
        {"hosts", 0, {ArgType::Text, ArgType::List}}, {"params", 0, ArgType::Map},
    };
    ParamGuard::validate(def, args);
    // A list of hosts holds host names only: each is checked as one host.
    for (std::string_view key : {"host", "hosts"}) {
        const Value* hosts = args.find(key);
        if (!hosts || !hosts->is_list()) continue;
        // Not static like the table above, because the argument name is the key of the current
        // round; a static table would keep "host" or "hosts" from its first use for good.
        const ArgsDef one_host = {
            {.arg_name = std::string(key), .mand = 0, .types = ArgType::Text, .takes_none = false}};
        for (const Value& host : hosts->as_list()) ParamGuard::validate(one_host, Map{{std::string(key), host}});
    }
    // The run parameters next: when they are refused, nothing is kept.
    if (const Value* given = args.find("params"); given && given->is_map()) params()->set_args(given->as_map());
    copy_present(*this, args, {"name", "jobid", "submitter", "user", "image", "testbed", "release"});
    // Both keys feed the same sequence, `host` first: host "a" with hosts ["b", "c"] appends a, b,
    // c. A later request adds to what is there, and nothing here drops a name sent twice.
    auto seq = get_node<PlainSeq>("hosts");
    for (std::string_view key : {"host", "hosts"}) {
        const Value* hosts = args.find(key);
        // The table lets a none through for these keys; without the nil test it would end up in
        // the list branch below.
        if (!hosts || hosts->is_nil()) continue;
        if (hosts->is_text()) {
            seq->append(hosts->as_text());
        } else {
            for (const Value& host : hosts->as_list()) seq->append(host.as_text());
        }
    }
}

// The start time is taken when the object is made, so a suite should be constructed when its run
// begins. `reporthandler` holds a single value where the other three handler fields hold lists, a
// difference that get_infrahandler() has to deal with.
TestSuite::TestSuite() {
    tag = "testsuite";
    set("starttime", get_time());
    set("stoptime", Nil{});
    set("runtime", Nil{});
    set("initinfo", make_node<TestSuiteInitInfo>());
    set("taskrun", make_node<TaskRun>());
    set("summary", make_node<Summary>());
    set("vemo", make_node<VemoSettings>());
    set("archivefile", false);
    set("aborts", List{});
    set("noteFiles", List{});
    set("clean", Nil{});
    set("setuphandlers", List{});
    set("prerunhandlers", List{});
    set("postrunhandlers", List{});
    set("reporthandler", Nil{});
}

// Finds a handler by its element tag and name together, since handlers of different kinds may
// share a name. The fields are searched in the order listed in the loop at the end, and the first
// match is returned; null means there is none.
NodePtr TestSuite::get_infrahandler(std::string_view kind_tag, const Value& name) const {
    auto search = [&](const Value& v) -> NodePtr {
        auto match = [&](const Value& item) -> NodePtr {
            auto n = item.node_as<LedgraNode>();
            // Also passes over values that hold no node, such as a report handler that has not
            // been set.
            if (!n || n->tag != kind_tag) return nullptr;
            // Names are kept as the client sent them, so compared as values.
            const Value* nm = n->find("name");
            return nm && *nm == name ? n : nullptr;
        };
        if (v.is_list()) {
            for (const Value& item : v.as_list())
                if (auto n = match(item)) return n;
            return nullptr;
        }
        // Reached for `reporthandler`, whose value is matched directly because it is no list.
        return match(v);
    };
    for (std::string_view field : {"setuphandlers", "prerunhandlers", "postrunhandlers", "reporthandler"})
        if (const Value* v = find(field))
            if (auto n = search(*v)) return n;
    return nullptr;
}

// Asked through the whole chain at each call, not cached, so a change to the report settings shows
// at once.
bool TestSuite::count_common_result_summary() const {
    return initinfo()->params()->report()->get("count_common_result_summary").truthy();
}

void TestSuite::set_args(const Map& args) {
    // A list that is not a list is refused before anything is stored.
    if (const Value* notes = args.find("noteFiles"); notes && !notes->is_list())
        throw TypeError("noteFiles must be a list of file paths");
    // Checked ahead of the first store: a refused abort leaves `archivefile`, the aborts and the
    // note files as they were.
    if (const Value* v = args.find("abort"); v && v->is_map()) SuiteHalt::check(v->as_map());
    copy_present(*this, args, {"archivefile"});
    append_record<SuiteHalt>(*this, args, "abort", "aborts");
    if (const Value* v = args.find("noteFiles"); v && v->is_list()) {
        // Each path gets a node of its own with the path as its `location`. Nodes are appended, so
        // the files of earlier requests stay listed.
        for (const Value& path : v->as_list()) {
            auto note = make_node<NoteFile>();
            note->set("location", path);
            list("noteFiles").push_back(Value(note));
        }
    }
}

TestScriptInitInfo::TestScriptInitInfo() {
    tag = "initinfo";
    set("taskid", "");
    // Script's own constructor leaves `vcs` nil; the script of a testscript gets its VCS record
    // here, before the node is stored.
    auto script = make_node<Script>();
    script->set("vcs", make_node<VCS>());
    set("script", script);
    set("pargs", "");
    set("logfile", make_node<LogFile>());
    set("lghandlers", List{});
}

// The log file is not among the accepted arguments: its path comes from the TestScript
// constructor. `pargs` may be none, but `taskid` may not.
void TestScriptInitInfo::set_args(const Map& args) {
    // The answers keyed by testscript take the task id as their key.
    static const ArgsDef def = {
        {.arg_name = "taskid", .mand = 0, .types = ArgType::Text, .takes_none = false},
        {"pargs", 0, ArgType::Text},
        {"script", 0, ArgType::Map},
    };
    ParamGuard::validate(def, args);
    // The script next: when it is refused, nothing is kept.
    if (const Value* v = args.find("script"); v && v->is_map()) script()->set_args(v->as_map());
    copy_present(*this, args, {"taskid", "pargs"});
}

TestScript::TestScript(std::string logfilepath, Value logging_mode) {
    tag = "testscript";
    set("_logging", std::move(logging_mode));
    set("starttime", get_time());
    set("stoptime", Nil{});
    set("runtime", Nil{});
    set("initinfo", make_node<TestScriptInitInfo>());
    // Must follow the creation of `initinfo` above, whose constructor makes the log-file record
    // that this line fills.
    initinfo()->get_node<LogFile>("logfile")->set("filepath", std::move(logfilepath));
    set("summary", make_node<Summary>());
    set("testcases", List{});
    set("commonSetup", List{});
    set("commonVerify", List{});
    set("commonModify", List{});
    set("commonCleanup", List{});
    set("pretesthandlers", List{});
    set("posttesthandlers", List{});
    // The logging mode is working state, not report content.
    static const std::vector<std::string> order = {
        "starttime", "stoptime", "runtime", "initinfo", "summary", "pretesthandlers", "commonSetup",
        "commonVerify", "commonModify", "testcases",     "commonCleanup",   "posttesthandlers"};
    // Only the address is kept, so the list has to outlive the object; being static, it is shared
    // by all testscripts. It also fixes the order, with the common setup ahead of the testcases
    // and the cleanup after them. A field added to the constructor is not among the children until
    // it is named here too.
    children_ = &order;
}

void TestScript::set_args(const Map& args) { initinfo()->set_args(args); }

// The names serve both as the section ids in requests and as field names of this node. A new one
// therefore needs a list field set in the constructor as well, since get_casephase() reads every
// name listed here as a list.
const std::vector<std::string>& TestScript::common_section_ids() {
    static const std::vector<std::string> ids = {"commonSetup", "commonVerify", "commonModify", "commonCleanup"};
    return ids;
}

NodePtr TestScript::get_testcase(const Value& tcid) const {
    return first_with_id<CaseVerdict>(*this, "testcases", tcid, [](const CaseVerdict& tc) { return tc.case_id(); });
}

// The map must hold `tcid`, which is read without a test. No search for an existing testcase is
// made: a second one with the same id is appended too, so a caller that wants ids to be unique has
// to ask get_testcase() first.
NodePtr TestScript::add_testcase(const Map& args) {
    auto tc = make_node<CaseVerdict>(args.at("tcid"), args, self());
    list("testcases").push_back(Value(tc));
    return tc;
}

// Asks the testcases in the order they were added. When the second and the third both have a
// subtest "subtest2", the one from the second is returned.
NodePtr TestScript::get_subtest(const Value& subtcid) const {
    for (const Value& item : get("testcases").as_list())
        if (auto tc = item.node_as<CaseVerdict>())
            if (auto st = tc->get_subtest(subtcid)) return st;
    return nullptr;
}

// Goes through the section lists in the order of common_section_ids() and compares the `name` of
// each section, so the oldest match within a list is returned.
NodePtr TestScript::get_casephase(const Value& sectionid) const {
    for (const auto& id : common_section_ids())
        for (const Value& item : get(id).as_list())
            if (auto section = item.node_as<CasePhase>(); section && section->get("name") == sectionid) return section;
    return nullptr;
}

NodePtr TestScript::add_casephase(const Map& args) {
    const Value* id = args.find("sectionid");
    if (!id || !id->is_text()) return nullptr;
    const auto& ids = common_section_ids();
    // The id is used as a field name further down. Without this test a `sectionid` of "testcases"
    // would put a section into the list of testcases.
    if (std::find(ids.begin(), ids.end(), id->as_text()) == ids.end()) return nullptr;
    auto section = make_node<CasePhase>(*id);
    // Filled before it is appended: if the setter throws, the list has not changed.
    section->set_args(args);
    list(id->as_text()).push_back(Value(section));
    return section;
}

// A handler without a name is passed over, as find() is tested before get() reads the field.
// Pretest handlers are searched first and so win over a posttest handler with the same tag and
// name.
NodePtr TestScript::get_infrahandler(std::string_view kind_tag, const Value& name) const {
    for (std::string_view field : {"pretesthandlers", "posttesthandlers"})
        for (const Value& item : get(field).as_list())
            if (auto h = item.node_as<LedgraNode>(); h && h->tag == kind_tag && h->find("name") && h->get("name") == name)
                return h;
    return nullptr;
}

}  // namespace ledgra::platform
