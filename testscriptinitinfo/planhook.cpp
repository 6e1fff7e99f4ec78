/*
 * Keeps the name, type and criteria of a handler declaration. The constructor and set_args() both
 * pass a given type through check_type() before storing it, but only set_args() validates against
 * the argument table.
 */
#include "testscriptinitinfo/planhook.hpp"

#include <fmt/format.h>

#include "exceptions/ledgra_mishaps.hpp"
#include "infra/element_support.hpp"

namespace ledgra {

LEDGRA_DEFINE_NODE_KIND(PlanHook, "zorvat.ledgra.testscriptinitinfo.planhook", LedgraNode)

PlanHook::PlanHook(const Map& args) {
    tag = "lghandler";
    set("name", arg_or(args, "name", ""));
    // Only a missing type becomes "testcase"; one given as none is found here and then refused by
    // the check.
    const Value* type = args.find("type");
    if (type) check_type(*type);
    set("type", type ? *type : Value("testcase"));
    set("criteria", arg_or(args, "criteria", ""));
    static const std::vector<std::string> order = {"name", "type", "criteria"};
    children_ = &order;
}

const ArgsDef& PlanHook::args_def() {
    static const ArgsDef table = {
        {"name", 0, ArgType::Text}, {"criteria", 0, ArgType::Text}, {"type", 0, ArgType::Text}};
    return table;
}

void PlanHook::set_args(const Map& args) {
    ParamGuard::validate(args_def(), args);
    // The type is checked before anything is stored, so a refused call
    // leaves the declaration as it was.
    const Value* type = args.find("type");
    if (type) check_type(*type);
    if (const Value* name = args.find("name")) set("name", *name);
    if (const Value* criteria = args.find("criteria")) set("criteria", *criteria);
    if (type) set("type", *type);
}

void PlanHook::check_type(const Value& type) const {
    // is_text() must come first: a none or a number then goes on to the refusal without being read
    // as text. The match is exact, so "Section" is refused too.
    if (type.is_text() && (type.as_text() == "testcase" || type.as_text() == "section")) return;
    log.error(fmt::format("type of lghandler in a testscript should be testcase or section. {} is not a valid value",
                          platform::text_form(type)));
    throw InvalidOptionError();
}

}  // namespace ledgra
