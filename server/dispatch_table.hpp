// The one table of remote operations: each published request with its
// handler, its parameter count, its help text and whether its calls are
// logged. Request groups add their entries from their own source files
// (`add_<group>_requests(DispatchTable&, Ledgrad&)`).
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/value.hpp"

namespace ledgra {

using platform::List;

struct RemoteOp {
    // The parameters are the handler's: it may move or change them.
    using Handler = std::function<Value(List& params)>;
    std::string name;
    size_t arity;  // exact number of positional parameters
    Handler handler;
    std::string help;
    bool call_logged;
    size_t optional = 0;  // how many of the last parameters may be left out
};

class DispatchTable {
public:
    // Entries are looked up by exact name; a name beginning with an
    // underscore is internal and can never be added.
    // `optional`: how many of the last of the `arity` parameters a call may
    // leave out; the handler then gets the shorter list.
    void add(std::string name, size_t arity, RemoteOp::Handler handler, std::string help, bool call_logged,
             size_t optional = 0);
    // The published operation of that name, or null.
    const RemoteOp* find(std::string_view name) const;
    // Every published name, the introspection names included, sorted.
    std::vector<std::string> names() const;

    // Runs one request: the name must be published and take exactly that
    // many parameters, else a generic error; call-logged entries go through
    // `log_it`, their parameter-count errors included. `self` is how the
    // serving object shows in log lines.
    Value call(std::string_view name, List params, const Value& self) const;

private:
    std::map<std::string, RemoteOp, std::less<>> ops_;
};

// The three standard introspection requests, answered from the table.
void add_introspection_requests(DispatchTable& table);

}  // namespace ledgra
