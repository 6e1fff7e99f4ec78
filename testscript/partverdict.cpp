/*
 * Sets up a subtest on top of the shared testcase record by giving it its tag, its id and its own
 * list of written children.
 */
#include "testscript/partverdict.hpp"

namespace ledgra {

LEDGRA_DEFINE_NODE_KIND(PartVerdict, "zorvat.ledgra.testscript.partverdict", VerdictCore)

namespace {
const std::vector<std::string>& written_children() {
    static const std::vector<std::string> names = {
        "starttime", "initinfo", "runinfo",  "setup",   "test",       "sections", "cleanup",
        "result",    "caseverdicthandlers", "stoptime", "runtime", "lghandlers", "pause"};
    return names;
}
}  // namespace

PartVerdict::PartVerdict(Value subtcid) {
    tag = "subtest";
    auto id = initinfo()->id();
    // The id is kept under two keys: case_id() reads "name", while "idtypevalue" goes with the id
    // type. Only the last use may move it.
    id->ensure_attrs().set("name", subtcid);
    id->set("idtypechoice", "subtc");
    id->set("idtypevalue", std::move(subtcid));
    children_ = &written_children();
}

std::string PartVerdict::repr() const {
    return "SubTest(id=" + platform::text_form(case_id()) + ")";
}

}  // namespace ledgra
