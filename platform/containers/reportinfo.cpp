/*
 * Builds four kinds of report node. Each constructor gives its node a tag and starting values, and
 * `set_args` then lays a request's values over them. A key the request leaves out keeps what the
 * node had, and a key the node does not know is passed over.
 */
#include "platform/containers/reportinfo.hpp"

namespace ledgra::platform {

LEDGRA_DEFINE_NODE_KIND(RunInfo, "zorvat.ledgra.runinfo", LedgraNode)
LEDGRA_DEFINE_NODE_KIND(Id, "zorvat.ledgra.initinfo.id", LedgraNode)
LEDGRA_DEFINE_NODE_KIND(Script, "zorvat.ledgra.testscriptinitinfo.script", LedgraNode)
LEDGRA_DEFINE_NODE_KIND(InitInfo, "zorvat.ledgra.initinfo", LedgraNode)

namespace {
// Copies the keys a container knows from a request struct.
void copy_known(LedgraNode& node, const Map& args, std::initializer_list<std::string_view> keys) {
    for (std::string_view key : keys)
        if (const Value* v = args.find(key)) node.set(key, *v);
}
}  // namespace

RunInfo::RunInfo() {
    tag = "runinfo";
    set("diags", make_node<PlainSeq>("diag"));
    set("comments", make_node<PlainSeq>("comment"));
    set("errors", List{});
    set("pauses", List{});
}

// Adds to the two sequences instead of replacing them, so a second call with the same request
// appends its text again. A value that is not text is ignored.
void RunInfo::set_args(const Map& args) {
    if (const Value* v = args.find("diag"); v && v->is_text()) diags()->append(v->as_text());
    if (const Value* v = args.find("comment"); v && v->is_text()) comments()->append(v->as_text());
}

Id::Id() {
    tag = "id";
    ensure_attrs().set("name", "");
    set("idtypechoice", Nil{});
    set("idtypevalue", Nil{});
    set("variance", false);
}

void Id::set_args(const Map& args) {
    // The name is kept among the node's attributes, not its fields, so `copy_known` cannot carry
    // it.
    if (const Value* v = args.find("name")) ensure_attrs().set("name", *v);
    copy_known(*this, args, {"idtypechoice", "idtypevalue", "variance"});
}

Script::Script() {
    tag = "script";
    set("name", "");
    set("path", "");
    set("version", "");
}

void Script::set_args(const Map& args) { copy_known(*this, args, {"name", "path", "version"}); }

InitInfo::InitInfo() {
    tag = "initinfo";
    set("id", make_node<Id>());
    set("name", "");
    set("description", "");
    set("xref", Nil{});
    set("logfile", Nil{});
    set("swversion", Nil{});
    set("hwversion", Nil{});
    set("fwversion", Nil{});
    set("tstversion", Nil{});
    set("pargs", "");
}

// `id`, `xref` and `logfile` are not in the list, so a request that holds them leaves those fields
// as they were.
void InitInfo::set_args(const Map& args) {
    copy_known(*this, args, {"name", "description", "swversion", "hwversion", "fwversion", "tstversion", "pargs"});
}

}  // namespace ledgra::platform
