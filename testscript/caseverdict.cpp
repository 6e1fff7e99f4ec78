/*
 * Builds a testcase around its id, holds its subtests, and adds two handler lists to those of
 * VerdictCore. The constructor writes the id into the init record first and applies the caller's
 * values last. Subtests are made, filled and appended by add_subtest and found again by case id.
 */
#include "testscript/caseverdict.hpp"

#include "testscript/element_lookups.hpp"
#include "utils/paramguard.hpp"

namespace ledgra {

LEDGRA_DEFINE_NODE_KIND(CaseVerdict, "zorvat.ledgra.testscript.caseverdict", VerdictCore)

namespace {
// The names of the children for `children_`; the list is static because the testcase keeps only a
// pointer to it.
const std::vector<std::string>& written_children() {
    static const std::vector<std::string> names = {
        "pretestcasehandlers", "starttime", "initinfo",   "runinfo", "setup",   "test",
        "sections",            "subtests",  "cleanup",    "result",  "caseverdicthandlers",
        "stoptime",            "runtime",   "posttestcasehandlers", "lghandlers", "pause"};
    return names;
}
}  // namespace

CaseVerdict::CaseVerdict(Value tcid, const Map& values, const NodePtr& parent) {
    tag = "testcase";
    set("pretestcasehandlers", List{});
    set("subtests", List{});
    set("posttestcasehandlers", List{});
    auto id = initinfo()->id();
    id->ensure_attrs().set("name", tcid);
    id->set("idtypechoice", "tc");
    // The id was copied into the name attribute above; this last use moves it, so `tcid` must not
    // be read after this line.
    id->set("idtypevalue", std::move(tcid));
    children_ = &written_children();
    // The parent is linked before set_args runs, so the values are applied to a testcase that
    // already has its place in the tree.
    if (parent) set_parent(parent);
    set_args(values);
}

std::shared_ptr<PartVerdict> CaseVerdict::get_subtest(const Value& id) const {
    return first_with_id<PartVerdict>(*this, "subtests", id, [](const PartVerdict& s) { return s.case_id(); });
}

std::shared_ptr<PartVerdict> CaseVerdict::add_subtest(const Map& values) {
    static const ArgsDef def = {
        {"subtcid", 1, ArgType::Text},
        {"variance", 0, ArgType::Text},
        {"name", 0, ArgType::Text},
        {"xref", 0, ArgType::Map},
        {"id", 0, ArgType::Map},
    };
    ParamGuard::validate(def, values);
    auto subtest = make_node<PartVerdict>(values.at("subtcid"));
    // Runs before the append, so a subtest whose values are refused does not join the list.
    subtest->set_args(values);
    list("subtests").push_back(subtest);
    return subtest;
}

bool CaseVerdict::is_last_subtest_closed() const { return last_is_stopped(*this, "subtests"); }

// The two kinds named here are searched in this class's own lists; any other kind is passed on to
// VerdictCore.
NodePtr CaseVerdict::infrahandler_of_kind(std::string_view kind, const Value& name) const {
    if (kind == "pretestcaseHandler") return find_infrahandler("pretestcasehandlers", name);
    if (kind == "posttestcaseHandler") return find_infrahandler("posttestcasehandlers", name);
    return VerdictCore::infrahandler_of_kind(kind, name);
}

std::string CaseVerdict::repr() const {
    std::string out;
    append_repr(out);
    return out;
}

// Appends to the caller's text and leaves what is already there, so a longer text can be built in
// one string. For the id tc-b it adds Testcase(id=tc-b), without quotes.
void CaseVerdict::append_repr(std::string& out) const {
    out += "Testcase(id=";
    platform::append_text_form(out, case_id_in_place());
    out += ')';
}

}  // namespace ledgra
