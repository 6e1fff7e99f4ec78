/*
 * Gives a new group test and its identifier block their starting fields. Both times begin as the
 * time of construction, the identifier, init, run and summary records are made at once, `subtests`
 * starts as an empty list, and the setup, test, sections and cleanup fields stay Nil until a
 * holder fills them.
 */
#include "testscript/casecluster.hpp"

#include "containers/reportinfo.hpp"
#include "platform/datetime.hpp"
#include "results/summary.hpp"

namespace ledgra {

LEDGRA_DEFINE_NODE_KIND(CaseClusterId, "zorvat.ledgra.testscript.casecluster", LedgraNode)
LEDGRA_DEFINE_NODE_KIND(CaseCluster, "zorvat.ledgra.testscript.casecluster", LedgraNode)

CaseClusterId::CaseClusterId() {
    tag = "id";
    set("name", "");
    set("tcr", Nil{});
    set("vemo", Nil{});
    set("testplan", Nil{});
    set("md5", Nil{});
}

CaseCluster::CaseCluster() {
    tag = "multitest";
    set("starttime", platform::get_time());
    set("stoptime", platform::get_time());
    set("runtime", "");
    set("caseclusterid", make_node<CaseClusterId>());
    set("initinfo", make_node<InitInfo>());
    set("runinfo", make_node<RunInfo>());
    set("setup", Nil{});
    set("test", Nil{});
    set("sections", Nil{});
    set("subtests", List{});
    set("cleanup", Nil{});
    // A plain word, not a result element.
    set("result", "");
    set("summary", make_node<Summary>());
    set("lghandlers", Nil{});
    set("pause", Nil{});
}

}  // namespace ledgra
