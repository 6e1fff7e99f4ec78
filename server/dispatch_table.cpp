/*
 * Keeps the published requests in a map sorted by name and runs one of them on demand. Adding
 * checks the name; a call then finds its entry, compares the parameter count with the range the
 * entry allows and hands the list to the handler, inside the call log where the entry asks for it.
 * The introspection requests read the same table when they are called, so they also show entries
 * added after them.
 */
#include "server/dispatch_table.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "platform/errors.hpp"
#include "toplevel/decorators.hpp"

namespace ledgra {

void DispatchTable::add(std::string name, size_t arity, RemoteOp::Handler handler, std::string help, bool call_logged,
                        size_t optional) {
    // The empty test comes first because front() on an empty string is undefined.
    if (name.empty() || name.front() == '_')
        throw platform::ValueError(fmt::format("'{}' cannot be published: internal names stay internal", name));
    if (ops_.contains(name)) throw platform::ValueError(fmt::format("'{}' is published twice", name));
    // The name is copied here because the next line moves it into the key. Capping `optional` at
    // the arity keeps the subtraction in `call`, which is unsigned, from wrapping around.
    RemoteOp op{name, arity, std::move(handler), std::move(help), call_logged, std::min(optional, arity)};
    ops_.emplace(std::move(name), std::move(op));
}

const RemoteOp* DispatchTable::find(std::string_view name) const {
    if (name.empty() || name.front() == '_') return nullptr;
    auto it = ops_.find(name);
    return it == ops_.end() ? nullptr : &it->second;
}

std::vector<std::string> DispatchTable::names() const {
    std::vector<std::string> out;
    for (const auto& [name, op] : ops_) out.push_back(name);
    return out;  // the map keeps them sorted
}

Value DispatchTable::call(std::string_view name, List params, const Value& self) const {
    const RemoteOp* op = find(name);
    if (!op) throw platform::Exception(List{Value(fmt::format("method \"{}\" is not supported", name))});
    auto run = [&] {
        // With arity 3 and optional 1 the fewest is 2: two or three parameters pass, and one gives
        // "takes from 2 to 3 positional arguments but 1 was given".
        size_t fewest = op->arity - op->optional;
        if (op->optional && (params.size() < fewest || params.size() > op->arity))
            throw platform::TypeError(fmt::format("{}() takes from {} to {} positional arguments but {} {} given",
                                                  op->name, fewest, op->arity, params.size(),
                                                  params.size() == 1 ? "was" : "were"));
        if (!op->optional && params.size() != op->arity)
            throw platform::TypeError(fmt::format("{}() takes {} positional argument{} but {} {} given", op->name,
                                                  op->arity, op->arity == 1 ? "" : "s", params.size(),
                                                  params.size() == 1 ? "was" : "were"));
        return op->handler(params);
    };
    if (!op->call_logged) return run();
    // A wrong parameter count of a call-logged request is logged like any
    // other failure of the call.
    return log_it_on(op->name, self, params, run);
}

// The handlers hold the table by reference, so it must stay at its address as long as they can be
// called.
void add_introspection_requests(DispatchTable& table) {
    table.add(
        "system.listMethods", 0,
        [&table](const List&) {
            List names;
            for (const auto& n : table.names()) names.emplace_back(n);
            return Value(std::move(names));
        },
        "system.listMethods() => ['add', 'subtract', 'multiple']\n\nReturns a list of the methods supported by the "
        "server.",
        false);
    table.add(
        "system.methodHelp", 1,
        [&table](const List& params) {
            // An unknown name or a parameter that is not text yields an empty help text, not a
            // fault.
            const RemoteOp* op = params[0].is_text() ? table.find(params[0].as_text()) : nullptr;
            return Value(op ? op->help : std::string());
        },
        "system.methodHelp('add') => \"Adds two integers together\"\n\nReturns a string containing documentation "
        "for the specified method.",
        false);
    table.add(
        "system.methodSignature", 1, [](const List&) { return Value("signatures not supported"); },
        "system.methodSignature('add') => [double, int, int]\n\nReturns a list describing the signature of the "
        "method. This server does not support signatures.",
        false);
}

}  // namespace ledgra
