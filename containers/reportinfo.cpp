#include "containers/reportinfo.hpp"

#include "infra/element_support.hpp"
#include "infra/infra.hpp"
#include "initinfo/id/vemoref.hpp"
#include "testscriptinitinfo/script/vcs.hpp"
#include "runinfo/abort.hpp"
#include "runinfo/customkv.hpp"

namespace ledgra::platform {

LEDGRA_DEFINE_NODE_KIND(RunInfo, "zorvat.ledgra.runinfo", LedgraNode)
LEDGRA_DEFINE_NODE_KIND(Id, "zorvat.ledgra.initinfo.id", LedgraNode)
LEDGRA_DEFINE_NODE_KIND(Script, "zorvat.ledgra.testscriptinitinfo.script", LedgraNode)
LEDGRA_DEFINE_NODE_KIND(InitInfo, "zorvat.ledgra.initinfo", LedgraNode)

RunInfo::RunInfo() {
    // `errors` holds client values for the diagnostics answer and is not
    // written: a text in it would be read as a field name by the list rule,
    // and one such error would make every later detailed report unwritable.
    static const std::vector<std::string> written = {"diags", "comments", "pauses", "customKvs", "aborts"};
    tag = "runinfo";
    set("diags", make_node<PlainSeq>("diag"));
    set("comments", make_node<PlainSeq>("comment"));
    set("errors", List{});
    set("pauses", List{});
    set("customKvs", List{});
    set("aborts", List{});
    children_ = &written;
}

bool RunInfo::takes_any(const Map& args) {
    for (std::string_view key : {"diag", "comment", "error", "pause", "unpause", "customKv", "abort"})
        if (args.contains(key)) return true;
    return false;
}

void RunInfo::check(const Map& args) {
    // Diagnostics and comments are kept as texts, as the elements' own
    // setters take them.
    static const ArgsDef def = {{"diag", 0, ArgType::Text}, {"comment", 0, ArgType::Text}};
    ParamGuard::validate(def, args);
    if (const Value* v = args.find("pause"); v && v->is_map()) Pause::check(v->as_map());
    if (const Value* v = args.find("customKv"); v && v->is_map()) CustomKv::check(v->as_map());
    if (const Value* v = args.find("abort"); v && v->is_map()) Abort::check(v->as_map());
}

void RunInfo::set_args(const Map& args) {
    // The records' maps are checked before any entry is kept.
    check(args);
    if (const Value* v = args.find("diag"); v && v->is_text()) diags()->append(v->as_text());
    if (const Value* v = args.find("comment"); v && v->is_text()) comments()->append(v->as_text());
    // Errors travel back inside the diagnostics answer, so they are kept as
    // the values the client sent.
    if (const Value* v = args.find("error"); v && !v->is_nil()) list("errors").push_back(*v);
    // A pause takes the client's values as its constructor does, and starts
    // as its first setting would start it.
    if (const Value* v = args.find("pause"); v && v->is_map()) {
        auto pause = make_node<Pause>(v->as_map());
        pause->start();
        list("pauses").push_back(Value(pause));
    }
    // An unpause ends the latest pause that is still open.
    if (const Value* v = args.find("unpause"); v && v->truthy()) {
        List& pauses = list("pauses");
        for (auto it = pauses.rbegin(); it != pauses.rend(); ++it) {
            auto pause = it->node_as<LedgraNode>();
            if (pause && !pause->isstopped()) {
                pause->stop();
                break;
            }
        }
    }
    append_record<CustomKv>(*this, args, "customKv", "customKvs");
    append_record<Abort>(*this, args, "abort", "aborts");
}

Id::Id() {
    tag = "id";
    ensure_attrs().set("name", "");
    set("idtypechoice", Nil{});
    set("idtypevalue", Nil{});
    set("variance", false);
    set_on_first_use("vemo", &make_record<VemoRef>);
}

// A test's results are keyed by `idtypevalue`, a text.
void Id::check(const Map& args) {
    static const ArgsDef def = {
        {"name", 0, ArgType::Text},
        {"idtypechoice", 0, ArgType::Text},
        {.arg_name = "idtypevalue", .mand = 0, .types = ArgType::Text, .takes_none = false},
        {"variance", 0, {ArgType::Text, ArgType::Bool}},
    };
    ParamGuard::validate(def, args);
}

void Id::set_args(const Map& args) {
    check(args);
    if (const Value* v = args.find("name")) ensure_attrs().set("name", *v);
    copy_present(*this, args, {"idtypechoice", "idtypevalue", "variance"});
}

Script::Script() {
    tag = "script";
    set("name", "");
    set("path", "");
    set("version", "");
    set("vcs", Nil{});
}

void Script::set_args(const Map& args) {
    static const ArgsDef def = {
        {"name", 0, ArgType::Text},
        {"path", 0, ArgType::Text},
        {"version", 0, ArgType::Text},
    };
    set_from_table(*this, def, args);
}

InitInfo::InitInfo() {
    tag = "initinfo";
    set("id", make_node<Id>());
    set("name", "");
    set("description", "");
    set_on_first_use("xref", &make_record<XRef>);
    set("logfile", make_node<LogFile>());
    set("swversion", Nil{});
    set("hwversion", Nil{});
    set("fwversion", Nil{});
    set("tstversion", Nil{});
    set("platform", Nil{});
    set("interface", Nil{});
    set("testee", Nil{});
    set("pargs", "");
}

// Each value a report or an answer reads is checked, the records' maps
// included, before anything is kept. The diagnostics report trims the
// description, so it must be a text.
void InitInfo::check(const Map& args) {
    static const ArgsDef def = {
        {"name", 0, ArgType::Text},
        {.arg_name = "description", .mand = 0, .types = ArgType::Text, .takes_none = false},
        {"swversion", 0, ArgType::Text},
        {"hwversion", 0, ArgType::Text},
        {"fwversion", 0, ArgType::Text},
        {"tstversion", 0, ArgType::Text},
        {"platform", 0, ArgType::Text},
        {"interface", 0, ArgType::Text},
        {"testee", 0, ArgType::Text},
        {"pargs", 0, ArgType::Text},
        {"xref", 0, ArgType::Map},
        {"logfile", 0, ArgType::Map},
        {"id", 0, ArgType::Map},
    };
    ParamGuard::validate(def, args);
    if (const Value* v = args.find("xref"); v && v->is_map()) XRef::check(v->as_map());
    if (const Value* v = args.find("logfile"); v && v->is_map()) LogFile::check(v->as_map());
    if (const Value* v = args.find("id"); v && v->is_map()) Id::check(v->as_map());
}

void InitInfo::set_args(const Map& args) {
    check(args);
    copy_present(*this, args,
                 {"name", "description", "swversion", "hwversion", "fwversion", "tstversion", "platform", "interface",
                  "testee", "pargs"});
    // The records take the client's maps through their own setters.
    if (const Value* v = args.find("xref"); v && v->is_map()) get_node<XRef>("xref")->set_args(v->as_map());
    if (const Value* v = args.find("logfile"); v && v->is_map()) get_node<LogFile>("logfile")->set_args(v->as_map());
    if (const Value* v = args.find("id"); v && v->is_map()) id()->set_args(v->as_map());
}

}  // namespace ledgra::platform
