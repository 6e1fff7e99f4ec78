/*
 * Turns the report tree into the nested maps and lists that answer queries: two reports, a test
 * summary, plain result words and rerun information. The builders walk the testscripts of a
 * taskrun and, inside each, its case lists in a fixed order, while small helpers read names,
 * paths, descriptions, results and steps off the elements. The elements are taken as const and
 * each answer is built afresh. A required element that is absent raises AttributeError, which ends
 * the whole answer except at the two places that catch it. Answers keyed by task id make a new
 * TaskKeys per call, because it remembers the keys it has handed out.
 */
#include "server/query_answers.hpp"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "infra/infra.hpp"
#include "platform/datetime.hpp"
#include "platform/errors.hpp"
#include "platform/text_case.hpp"
#include "platform/white_space.hpp"
#include "testscript/casephase.hpp"
#include "testscript/caseverdict.hpp"
#include "testscript/result.hpp"

namespace ledgra {

namespace {

using platform::AttributeError;
using platform::TypeError;

// The testscript containers in the order every walk over all five takes.
constexpr std::string_view ALL_CASE_LISTS[] = {"commonSetup", "commonVerify", "commonModify", "testcases",
                                               "commonCleanup"};
// The reports show the common setup, the testcases and the common cleanup.
constexpr std::string_view REPORTED_CASE_LISTS[] = {"commonSetup", "testcases", "commonCleanup"};

// A struct built member by member with each value moved in (a braced list
// would copy every value, whole subtrees included). The keys are distinct.
inline void put_members(Map&) {}
// Takes one key and value off the front and recurses on the rest until the empty overload ends it.
// Keys and values must alternate; a key left without a value does not compile.
template <class V, class... Rest>
void put_members(Map& m, const char* key, V&& value, Rest&&... rest) {
    m.append_new(key, Value(std::forward<V>(value)));
    put_members(m, std::forward<Rest>(rest)...);
}
template <class... Args>
Map members(Args&&... args) {
    Map m;
    put_members(m, std::forward<Args>(args)...);
    return m;
}

// Only builds the text and leaves the throwing to the caller, so a null `attrs` is reported in the
// same words as an absent element field.
std::string missing(const LedgraNode& node, std::string_view field) {
    return "'" + node._get_type_as_str() + "' object has no attribute '" + std::string(field) + "'";
}

// The element held in `field`; AttributeError when there is none.
template <class T = LedgraNode>
std::shared_ptr<T> node_field(const LedgraNode& node, std::string_view field) {
    auto found = node.get_node<T>(field);
    if (!found) throw AttributeError(missing(node, field));
    return found;
}

// The pointer from node_field is gone once this returns, so the reference is good only as long as
// the element itself keeps its result.
const Value& result_word(const LedgraNode& node) { return node_field<Result>(node, "result")->value(); }

// Result words go out in capitals in the reports and the rerun information.
Value upper_word(const Value& word) { return Value(platform::upper_case_of(word)); }

// Nil counts as no datetime here. The diagnostics builders that call this do not catch the error,
// so one element without a proper start or stop time ends the whole report.
Value date_text(const Value& when) {
    if (!when.is_datetime())
        throw AttributeError("'" + std::string(when.kind_name()) + "' object has no attribute 'strftime'");
    return Value(platform::format_datetime_text(when.as_datetime()));
}

// The reference points into `v`. A temporary passed in lasts to the end of the caller's full
// expression, which is enough for stem(text_of(element_path(...))), but the result must be copied
// to outlive it.
const std::string& text_of(const Value& v) {
    if (!v.is_text()) throw TypeError("can only concatenate str (not \"" + std::string(v.kind_name()) + "\") to str");
    return v.as_text();
}

const List& list_field(const LedgraNode& node, std::string_view field) { return node.get(field).as_list(); }

// An entry of an element list, which must hold an element.
NodePtr element_of(const Value& item) {
    auto node = item.node_as<LedgraNode>();
    if (!node) throw AttributeError("'" + std::string(item.kind_name()) + "' object has no attribute 'tag'");
    return node;
}

// A testcase's or subtest's fields come from its init-info.
const VerdictCore* as_verdict(const LedgraNode& node) { return element_cast<VerdictCore>(&node); }

// The name may come back empty or nil. _summary_information then falls back to the tag, while the
// two report forms pass it on unchanged.
Value element_name(const LedgraNode& node) {
    if (auto verdict = as_verdict(node)) return verdict->name();
    return node.get("name");
}

// The file of a case's cross-reference: its own, or its init-info's.
Value element_path(const LedgraNode& node) {
    // Without an `xref` on a plain element this raises. diagnostics_script catches that and tries
    // the next case; script_report lets it through.
    if (auto verdict = as_verdict(node)) return verdict->path();
    return node_field(node, "xref")->get("file");
}

Value element_description(const LedgraNode& node) {
    if (auto verdict = as_verdict(node)) return verdict->description();
    if (auto section = element_cast<CasePhase>(&node)) return section->description();
    return node.get("description");
}

// An entry of the element's `extra` map, or null.
const Value* extra_entry_of(const LedgraNode& node, std::string_view key) {
    // An `extra` that is absent or is not a map counts as having no entry. The pointer leads into
    // the element's own map and must not outlive it.
    const Value* extra = node.find("extra");
    return extra && extra->is_map() ? extra->as_map().find(key) : nullptr;
}

// The sections of a testcase or subtest, the common subsections of a
// section, or none.
const List* sub_elements(const LedgraNode& node) {
    // The presence of the field decides, not its content: an empty "sections" list is returned as
    // it is and "sharedstages" is not looked at.
    if (const Value* v = node.find("sections")) return &v->as_list();
    if (const Value* v = node.find("sharedstages")) return &v->as_list();
    return nullptr;
}

// The log-file record: the init-info's when there is one, else the element's own.
NodePtr log_record(const LedgraNode& node) {
    // An init-info without a log record does not end the search; the element's own record is tried
    // next.
    if (auto info = node.get_node<LedgraNode>("initinfo"))
        if (auto record = info->get_node<LedgraNode>("logfile")) return record;
    return node.get_node<LedgraNode>("logfile");
}

// Without a log record the entry gets none of "logfile", "begin" and "size", so a reader must
// treat the three as optional. The folder is dropped from the file name: "/runs/7/task.log" goes
// out as "task.log".
void add_log_slice(Map& entry, const LedgraNode& node) {
    NodePtr record = log_record(node);
    if (!record) return;
    entry.set("logfile", QueryAnswers::base_name(text_of(record->get("filepath"))));
    if (!record->attrs) throw AttributeError(missing(*record, "attrs"));
    const Map& attrs = *record->attrs;
    entry.set("begin", log_offset(attrs.at("begin")));
    entry.set("size", log_offset(attrs.at("size")));
}

std::shared_ptr<TestScriptInitInfo> script_info(const LedgraNode& script) {
    return node_field<TestScriptInitInfo>(script, "initinfo");
}

std::shared_ptr<RunInfo> run_info(const LedgraNode& node) { return node_field<RunInfo>(node, "runinfo"); }

List texts_of(const PlainSeq& seq) {
    List out;
    for (const auto& item : seq.items) out.emplace_back(item);
    return out;
}

// Leading and trailing white space removed.
Value trimmed(const Value& text) {
    if (!text.is_text())
        throw AttributeError("'" + std::string(text.kind_name()) + "' object has no attribute 'strip'");
    return Value(std::string(platform::strip_white_space(text.as_text())));
}

// `holder` is a section or a step, and its direct steps are level 1. Steps nested deeper than
// MAX_STEP_DEPTH raise an error instead of using up the call stack, and the error ends the whole
// report, not just that branch.
List step_entries(const LedgraNode& holder, bool diagnostics_form, int depth) {
    if (depth > QueryAnswers::MAX_STEP_DEPTH)
        throw platform::RuntimeError("maximum recursion depth exceeded while walking the steps");
    List out;
    for (const Value& item : list_field(holder, "caseacts")) {
        NodePtr step = element_of(item);
        // Depth first: the children are complete before their step's entry.
        Value children = Map{};
        // A step without children keeps the empty map while one with children gets a list, so
        // "steps" has two possible types in this form. The test for emptiness also lets a leaf sit
        // at the deepest allowed level, since no further call is made for it.
        if (!list_field(*step, "caseacts").empty()) children = step_entries(*step, diagnostics_form, depth + 1);
        Map entry{{"name", step->get("name")}, {"result", upper_word(result_word(*step))}};
        // Times and diagnostics are read in this form only, so script_report works on steps whose
        // start or stop is not a datetime.
        if (diagnostics_form) {
            entry.set("starttime", date_text(step->get("starttime")));
            entry.set("stoptime", date_text(step->get("stoptime")));
            entry.set("diags", texts_of(*run_info(*step)->diags()));
        }
        entry.set("steps", std::move(children));
        out.emplace_back(std::move(entry));
    }
    return out;
}

// The summary form of the step tree: index first, and a leaf's "steps" is
// an empty list.
Value summary_step(const LedgraNode& step, int depth) {
    // Here `depth` is the level of `step` itself, starting at 1, so the limit falls at the same
    // level as in step_entries. Result words keep the case they are held in, unlike in the
    // reports.
    if (depth > QueryAnswers::MAX_STEP_DEPTH)
        throw platform::RuntimeError("maximum recursion depth exceeded while walking the steps");
    List children;
    for (const Value& item : list_field(step, "caseacts"))
        children.push_back(summary_step(*element_of(item), depth + 1));
    return members("index", step.get("index"), "name", step.get("name"), "result", result_word(step), "steps",
                   std::move(children));
}

// The sub-elements of an element summary, earliest start first; equal
// start times keep their list order.
std::vector<NodePtr> by_start_time(const List& items) {
    // Sorts a list of pointers; the element's own list keeps its order.
    std::vector<NodePtr> out;
    for (const Value& item : items) out.push_back(element_of(item));
    std::stable_sort(out.begin(), out.end(), [](const NodePtr& a, const NodePtr& b) {
        const Value& ta = a->get("starttime");
        const Value& tb = b->get("starttime");
        return ta.is_datetime() && tb.is_datetime() && ta.as_datetime() < tb.as_datetime();
    });
    return out;
}

const List& testscripts_of(const TaskRun& taskrun) { return taskrun.testscripts(); }

// "params" carries only the `cli` member of the init-info's params, not the whole element.
Map suite_entry(const TestSuite& suite) {
    auto info = node_field<TestSuiteInitInfo>(suite, "initinfo");
    return members("name", info->get("name"), "params", node_field(*info, "params")->get("cli"), "testbed",
                   info->get("testbed"), "release", info->get("release"), "image", info->get("image"));
}

// The section must have a run-info, or the report fails. Diagnostics and comments are turned into
// lists of texts, whereas "errors" is passed on in the form the run-info holds it.
Map diagnostics_section(const LedgraNode& section) {
    auto runinfo = run_info(section);
    List pauses;
    for (const Value& item : list_field(*runinfo, "pauses")) {
        NodePtr pause = element_of(item);
        pauses.emplace_back(members("condition", pause->get("condition"), "pausefile", pause->get("pausefile")));
    }
    return members("name", section.get("name"), "result", upper_word(result_word(section)), "diags",
                   texts_of(*runinfo->diags()), "comments", texts_of(*runinfo->comments()), "errors",
                   runinfo->get("errors"), "steps", QueryAnswers::_get_steps(section, true), "pauses",
                   std::move(pauses));
}

// The keys depend on the kind of element. One with a "sections" list also gets the four version
// fields and "id", and must have an init-info for them; one with "sharedstages" gets its sections
// only; one with neither keeps an empty list.
Map diagnostics_case(const LedgraNode& element) {
    Map entry{{"name", element_name(element)},
              {"tag", element.tag},
              {"description", trimmed(element_description(element))},
              {"result", upper_word(result_word(element))},
              {"starttime", date_text(element.get("starttime"))},
              {"stoptime", date_text(element.get("stoptime"))},
              {"sections", List{}}};
    List sections;
    if (const Value* list = element.find("sections")) {
        for (const Value& item : list->as_list()) sections.emplace_back(diagnostics_section(*element_of(item)));
        auto info = node_field<InitInfo>(element, "initinfo");
        for (const char* version : {"swversion", "hwversion", "fwversion", "tstversion"})
            entry.set(version, info->get(version));
        auto id = node_field<Id>(*info, "id");
        if (!id->attrs) throw AttributeError(missing(*id, "attrs"));
        entry.set("id", id->attrs->at("name"));
    } else if (const Value* list = element.find("sharedstages")) {
        for (const Value& item : list->as_list()) sections.emplace_back(diagnostics_section(*element_of(item)));
    }
    // Fills the empty list put in at the start. That placeholder keeps "sections" ahead of the
    // version fields and "id", which were set in between.
    entry.set("sections", std::move(sections));
    return entry;
}

// Name and path come from the script's init-info. While the name is empty, each case in turn may
// supply both, so the path recorded for a nameless script is replaced along with its name.
Map diagnostics_script(const LedgraNode& script) {
    auto info = script_info(script);
    auto named = node_field(*info, "script");
    Map entry{{"name", named->get("name")},
              {"path", named->get("path")},
              {"version", named->get("version")},
              {"pargs", info->get("pargs")},
              {"logfile", node_field(*info, "logfile")->get("filepath")},
              {"testcases", List{}}};
    List cases;
    for (std::string_view list : REPORTED_CASE_LISTS) {
        for (const Value& item : list_field(script, list)) {
            NodePtr element = element_of(item);
            // The first case that knows its file names a script without a name.
            if (!entry.at("name").truthy()) {
                Value path;
                try {
                    // A case that cannot give its file is passed over, leaving the script nameless
                    // until a later case can.
                    path = element_path(*element);
                } catch (const std::exception&) {
                    path = Value();
                }
                if (path.is_text() && !path.as_text().empty()) {
                    // For "/t/login_test.py" the name becomes "login_test" and the path stays the
                    // full file. A path ending in "/" gives an empty stem, so the next case is
                    // still tried.
                    entry.set("name", QueryAnswers::stem(path.as_text()));
                    entry.set("path", path);
                }
            }
            cases.emplace_back(diagnostics_case(*element));
        }
    }
    entry.set("testcases", std::move(cases));
    return entry;
}

// The case and each of its sections get their own log slice, so a section can be located in the
// log without its parent. Steps are in the short form, without times or diagnostics.
Map script_report_case(const LedgraNode& element) {
    Map entry{{"name", element_name(element)}, {"result", upper_word(result_word(element))}, {"sections", List{}}};
    add_log_slice(entry, element);
    List sections;
    if (const List* subs = sub_elements(element)) {
        for (const Value& item : *subs) {
            NodePtr sub = element_of(item);
            Map section{{"name", sub->get("name")},
                        {"result", upper_word(result_word(*sub))},
                        {"steps", QueryAnswers::_get_steps(*sub, false)}};
            add_log_slice(section, *sub);
            sections.emplace_back(std::move(section));
        }
    }
    entry.set("sections", std::move(sections));
    return entry;
}

}  // namespace

// ---- TaskKeys ----

TaskKeys::TaskKeys(std::vector<std::string> reserved) : taken_(reserved.begin(), reserved.end()) {}

// Returns the first free key: the id itself, then "#2", "#3" and so on. Each try starts from the
// id, not from the last try, so a third "Task-1" becomes "Task-1#3" and not "Task-1#2#3". A script
// whose real id is "Task-1#2" gets "Task-1#2#2" if that key was already handed out. The numbering
// depends on the order of calls, so scripts must be passed in report order.
std::string TaskKeys::key_for(const Value& taskid) {
    if (!taskid.is_text()) throw TypeError("dictionary key must be string");
    std::string key = taskid.as_text();
    for (int n = 2; taken_.contains(key); ++n) key = taskid.as_text() + "#" + std::to_string(n);
    taken_.insert(key);
    return key;
}

// ---- paths ----

std::string QueryAnswers::base_name(std::string_view path) {
    // A path without a slash is returned whole, and one ending in a slash gives an empty name.
    size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Cuts the last suffix only, and leading dots belong to the name: "/t/a.tar.gz" gives "a.tar",
// ".profile" stays ".profile" because its only dot stands before the first other character, and a
// name made of dots alone is returned as it is.
std::string QueryAnswers::stem(std::string_view path) {
    std::string base = base_name(path);
    size_t dot = base.rfind('.');
    size_t first_other = base.find_first_not_of('.');
    if (dot == std::string::npos || first_other == std::string::npos || first_other > dot) return base;
    return base.substr(0, dot);
}

// ---- steps ----

List QueryAnswers::_get_steps(const LedgraNode& holder, bool diagnostics_form) {
    return step_entries(holder, diagnostics_form, 1);
}

// ---- reports ----

Value QueryAnswers::diagnostics_report(const TestSuite& suite) {
    // A suite without a taskrun answers nil, which a caller can tell from a taskrun with no
    // scripts, where "taskrun" is an empty list.
    auto taskrun = suite.get_node<TaskRun>("taskrun");
    if (!taskrun) return Value();
    List scripts;
    for (const Value& item : testscripts_of(*taskrun)) scripts.emplace_back(diagnostics_script(*element_of(item)));
    return members("suite", suite_entry(suite), "taskrun", std::move(scripts));
}

// As long as the script has no name, each case must be able to give its file as text; otherwise
// the error ends the whole report. A file whose stem is empty leaves the search open for the next
// case.
Map QueryAnswers::script_report(const TaskRun& taskrun) {
    List scripts;
    for (const Value& item : testscripts_of(taskrun)) {
        NodePtr script = element_of(item);
        Map entry{{"name", node_field(*script_info(*script), "script")->get("name")}, {"testcases", List{}}};
        List cases;
        for (std::string_view list : REPORTED_CASE_LISTS) {
            for (const Value& case_item : list_field(*script, list)) {
                NodePtr element = element_of(case_item);
                // Until a case names it, the script is named after a case's file.
                if (!entry.at("name").truthy()) entry.set("name", stem(text_of(element_path(*element))));
                cases.emplace_back(script_report_case(*element));
            }
        }
        entry.set("testcases", std::move(cases));
        scripts.emplace_back(std::move(entry));
    }
    return members("taskrun", std::move(scripts));
}

// ---- summaries ----

Map QueryAnswers::_summary_information(const LedgraNode& obj, bool with_sections) {
    // An empty or nil name is replaced by the tag before anything else uses it, so the uid below
    // falls back to the tag as well.
    Value name = element_name(obj);
    if (!name.truthy()) name = Value(obj.tag);

    // Starts as a copy of the name and is overwritten when the init-info's id carries a "name"
    // attribute. It must be a copy, since both values are moved into the answer at the end.
    Value uid = name;
    if (auto info = obj.get_node<LedgraNode>("initinfo"))
        if (auto id = info->get_node<LedgraNode>("id"); id && id->attrs)
            if (const Value* given = id->attrs->find("name")) uid = *given;

    // The `extra` entry wins over the init-info's description, which wins over the element's own.
    // Presence decides, so an empty description in `extra` still hides the others.
    Value description;
    if (const Value* given = extra_entry_of(obj, "description"))
        description = *given;
    else if (auto info = obj.get_node<LedgraNode>("initinfo"); info && info->has("description"))
        description = info->get("description");
    else
        description = element_description(obj);

    // The element's own cross-reference is preferred when it has a "file", even an empty one.
    // Otherwise the init-info's must exist, or the summary raises AttributeError.
    Value path;
    if (auto xref = obj.get_node<LedgraNode>("xref"); xref && xref->has("file"))
        path = xref->get("file");
    else
        path = node_field(*node_field(obj, "initinfo"), "xref")->get("file");

    const Value* module = extra_entry_of(obj, "module");

    List sections;
    // With `with_sections` false the step trees are not walked, but the answer still has its
    // "sections" key, holding an empty list.
    const List* subs = with_sections ? sub_elements(obj) : nullptr;
    if (subs) {
        for (const NodePtr& sub : by_start_time(*subs)) {
            List steps;
            for (const Value& item : list_field(*sub, "caseacts")) steps.push_back(summary_step(*element_of(item), 1));
            sections.emplace_back(
                members("name", sub->get("name"), "result", result_word(*sub), "steps", std::move(steps)));
        }
    }
    return members("uid", std::move(uid), "name", std::move(name), "description", std::move(description), "path",
                   std::move(path), "module", module ? *module : Value(""), "result", result_word(obj), "sections",
                   std::move(sections));
}

Map QueryAnswers::summary_test(const TaskRun& taskrun) {
    Map answer{{"order", List{}}};
    // "order" shares the map with the script keys and is therefore reserved: a task whose id is
    // "order" is filed under "order#2".
    TaskKeys keys({"order"});
    for (const Value& item : testscripts_of(taskrun)) {
        NodePtr script = element_of(item);
        std::string key = keys.key_for(script_info(*script)->get("taskid"));
        // The key is copied into the list here because it is moved into the answer at the end of
        // the loop.
        answer["order"].as_list().emplace_back(key);
        List entries;
        for (std::string_view list : ALL_CASE_LISTS) {
            for (const Value& case_item : list_field(*script, list)) {
                NodePtr element = element_of(case_item);
                // This call stands outside the try block below, so a case that cannot be
                // summarised ends the whole answer, while a failing subtest costs only itself and
                // the later subtests of its testcase.
                entries.emplace_back(_summary_information(*element));
                const Value* subtests = element->find("subtests");
                if (!subtests) continue;
                // A subtest whose summary cannot be built ends its
                // testcase's subtests; the walk goes on with the next case.
                try {
                    // A testcase without a name still lists its subtests.
                    Value case_name = node_field(*element, "initinfo")->get("name");
                    std::string prefix = case_name.is_nil() ? std::string() : text_of(case_name);
                    for (const Value& sub_item : subtests->as_list()) {
                        Map entry = _summary_information(*element_of(sub_item));
                        // Subtest "ok" of testcase "login" is listed as "login.ok", and under a
                        // testcase whose name is nil as ".ok". Only the name gets the prefix; the
                        // uid stays the subtest's own.
                        entry.set("name", prefix + "." + text_of(entry.at("name")));
                        entries.emplace_back(std::move(entry));
                    }
                } catch (const std::exception&) {
                }
            }
        }
        answer.append_new(std::move(key), std::move(entries));
    }
    return answer;
}

Map QueryAnswers::results(const TaskRun& taskrun) {
    Map answer;
    // Nothing is reserved, as this answer has no "order" entry. A task with the id "order"
    // therefore keeps that key here but becomes "order#2" in summary_test and rerun_info.
    TaskKeys keys;
    for (const Value& item : testscripts_of(taskrun)) {
        NodePtr script = element_of(item);
        std::string key = keys.key_for(script_info(*script)->get("taskid"));
        Map words;
        // A key written twice keeps its first place and its last word.
        std::unordered_set<std::string> written;
        auto put = [&](std::string word_key, const Value& word) {
            // append_new is used only for a key that `written` has not seen, and set for a
            // repeated one. insert copies `word_key`, so it can still be moved afterwards.
            if (written.insert(word_key).second)
                words.append_new(std::move(word_key), word);
            else
                words.set(word_key, word);
        };
        // Only the testcases list is read, so the common sections do not appear in this answer.
        for (const Value& case_item : list_field(*script, "testcases")) {
            NodePtr testcase = element_of(case_item);
            const Value& tcid = node_field(*node_field(*testcase, "initinfo"), "id")->get("idtypevalue");
            if (const Value* subtests = testcase->find("subtests")) {
                for (const Value& sub_item : subtests->as_list()) {
                    NodePtr subtest = element_of(sub_item);
                    const Value& subtcid = node_field(*node_field(*subtest, "initinfo"), "id")->get("idtypevalue");
                    // Subtest "b" of testcase "a" is filed under "a.b", ahead of the testcase's
                    // own word. Both ids must be text, or the whole answer fails.
                    put(text_of(tcid) + "." + text_of(subtcid), result_word(*subtest));
                }
            }
            put(text_of(tcid), result_word(*testcase));
        }
        answer.append_new(std::move(key), std::move(words));
    }
    return answer;
}

Map QueryAnswers::rerun_info(const TaskRun& taskrun) {
    Map answer{{"order", List{}}};
    TaskKeys keys({"order"});
    for (const Value& item : testscripts_of(taskrun)) {
        NodePtr script = element_of(item);
        std::string key = keys.key_for(script_info(*script)->get("taskid"));
        answer["order"].as_list().emplace_back(key);

        // Both stay empty maps when the script has no such section, so the keys are present in the
        // answer either way.
        Map common_setup, common_cleanup;
        List cases;
        Value file;  // nil until an element gives one
        // The first non-empty file names the script, in the order common
        // setup, common cleanup, then the other cases.
        auto take_path = [&file](const Map& summary) {
            // With a setup file of "", a cleanup file of "/t/a.py" and a testcase file of
            // "/t/b.py", the result is "/t/a.py": the empty text is replaced and the first
            // non-empty one stays.
            if (file.is_nil() || (file.is_text() && file.as_text().empty())) file = summary.at("path");
        };
        // The summaries are collected first and used afterwards, because the walk meets the common
        // cleanup last while its file ranks second. Calling take_path during the walk would let a
        // testcase's file win over the cleanup's.
        std::optional<Map> setup_summary, cleanup_summary;
        List case_summaries;
        for (std::string_view list : ALL_CASE_LISTS) {
            for (const Value& case_item : list_field(*script, list)) {
                // Only the name, result and file are read: no step trees.
                Map summary = _summary_information(*element_of(case_item), false);
                // Common verify and common modify sections fall to the last branch and are listed
                // among the testcases, ahead of them. Should a setup or cleanup list hold several
                // entries, the last one is kept.
                if (list == "commonSetup")
                    setup_summary = std::move(summary);
                else if (list == "commonCleanup")
                    cleanup_summary = std::move(summary);
                else
                    case_summaries.emplace_back(std::move(summary));
            }
        }
        if (setup_summary) {
            // The entry has a fixed name whatever the section itself is called; only its result
            // and file come from the summary.
            common_setup = members("name", "common_setup", "result", upper_word(setup_summary->at("result")));
            take_path(*setup_summary);
        }
        if (cleanup_summary) {
            common_cleanup = members("name", "common_cleanup", "result", upper_word(cleanup_summary->at("result")));
            take_path(*cleanup_summary);
        }
        for (const Value& summary : case_summaries) {
            const Map& m = summary.as_map();
            cases.emplace_back(members("name", m.at("name"), "result", upper_word(m.at("result"))));
            take_path(m);
        }
        // `file` belongs to this turn of the loop, so one script's file cannot carry over to the
        // next; it goes out as nil when no element gave one.
        answer.append_new(key, members("commonSetup", std::move(common_setup), "testcases", std::move(cases),
                                       "commonCleanup", std::move(common_cleanup), "testscript", std::move(file)));
    }
    return answer;
}

}  // namespace ledgra
