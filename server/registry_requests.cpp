// Requests about the clients and the server itself: registering and
// stopping clients, the strictness mode and the connection test.
#include "server/ledgrad.hpp"

namespace ledgra {

// Each handler keeps a reference to the server, so the server must outlive the table. The number
// after a request's name equals the count of arguments its handler reads through p, so the two
// must change together: register_client states 4 and reads p[0] to p[3].
void add_registry_requests(DispatchTable& table, Ledgrad& server) {
    table.add(
        "register_client", 4,
        [&server](const List& p) { return server.register_client(p[0], p[1], p[2], p[3]); },
        "register_client(clienthost, pid, parenthost, parentpid)\n\nRegisters the calling process under its parent "
        "client; the first client to register becomes the root.",
        true);
    table.add(
        "stop_client", 2, [&server](const List& p) { return server.stop_client(p[0], p[1]); },
        "stop_client(clienthost, pid)\n\nStops every open context of the client and of the clients below it, "
        "innermost first, and terminates them.",
        false);
    table.add(
        "set_mode", 1, [&server](const List& p) { return server.set_mode(p[0]); },
        "set_mode({mode})\n\nSets the strictness for every client: 'strict' (the default) or 'lenient', in any "
        "case; any other word means strict.",
        false);
    // The parameter list is left unnamed because nothing is read from it, in line with the stated
    // count of 0.
    table.add(
        "test_connection", 0, [&server](const List&) { return server.test_connection(); },
        "test_connection()\n\nAnswers true.", false);
}

}  // namespace ledgra
