// Registry of the client processes of a run: one node per process, placed
// under the node of the process that started it, each with its own stack of
// open contexts (report elements, innermost last).
//
// The registry lives in the serving process and is used from its one request
// thread only; it has no locks.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/value.hpp"
#include "toplevel/ledgranode.hpp"

namespace ledgra {

class ClientNode;
using ClientNodePtr = std::shared_ptr<ClientNode>;

// One (node, context) pair of a termination walk: the node is the client
// whose stack holds the context, so a stop is sent on behalf of that client.
using ClientCtx = std::pair<ClientNode*, NodePtr>;

// The lazy termination walk of a client subtree. Nothing is read, removed or
// marked until next() is first called; each call runs only as far as the
// next pair. Between two calls the consumer may pop the same stacks (a stop
// request pops the context it stops): the walk reads the stack afresh at each
// step and removes a handed-out context only when that very element is still
// on top. A node is marked terminated when its own part of the walk ends.
//
// The walk keeps its path down the subtree itself instead of recursing, so a
// chain of clients is walked however long it is. It refers to the nodes
// without owning them; it must not outlive the registry that holds them.
class TerminationWalk {
public:
    TerminationWalk(ClientNode& node, bool terminate_children);

    // The next pair, or none once the walk has ended.
    std::optional<ClientCtx> next();

private:
    // A node on the path from the walk's node to the one being walked, with
    // the next of its children to walk, or its own stack once they are done.
    struct Step {
        ClientNode* node;
        std::size_t next_child;
        bool children_done;
    };

    std::vector<Step> path_;
    // The context handed out last from the own stack of the path's last node.
    std::optional<NodePtr> handed_out_;
};

// One client process, known by (host, pid) compared by value, types included.
class ClientNode {
public:
    ClientNode(Value host, Value pid, ClientNode* parent = nullptr);
    ClientNode(const ClientNode&) = delete;
    ClientNode& operator=(const ClientNode&) = delete;
    // Frees the subtree it alone holds without recursing once per level.
    ~ClientNode();

    Value host;
    Value pid;
    ClientNode* parent;                  // non-owning back link; null for the root
    std::vector<NodePtr> ctx_stack;      // outermost first, current context last
    bool terminated = false;             // set once, by the end of a termination walk
    std::vector<ClientNodePtr> children; // in order of registration; owned here

    // TypeError (no message) for a null node; otherwise sets `parent`. The
    // old and new parents' children lists are not touched.
    void set_parent(ClientNode* node);
    // TypeError (no message) for a null child; otherwise links the child
    // under this node and appends it to `children`.
    void add_child(ClientNodePtr child);
    // Pushes a context; a terminated node prints a notice and drops it.
    void add_ctx(NodePtr ctx);
    // Removes and returns the top context; null when the stack is empty.
    NodePtr pop_ctx();
    // The top of this stack, else the nearest ancestor's current context,
    // else null (a climb up the ancestors, one step per client without one).
    NodePtr cur_ctx() const;
    // The termination walk of this node (and, by default, its subtree).
    TerminationWalk terminate(bool _terminate_children = true);

    // `level` tabs, the printable form and a line feed; then, when
    // recursive, each child's text form one level deeper.
    std::string str(int level = 0, bool recursive = true) const;
    // "Client (host, pid, stack [A, B])".
    std::string repr() const;
};

// The registry. The first client to register becomes the root; later
// clients are placed under their parent's node. Nodes are never removed.
class ClientsTree {
public:
    explicit ClientsTree(bool verbose = false);

    ClientNodePtr root;
    int64_t size = 0;
    // Pushes minus effective pops through this registry; nothing reads it.
    int64_t num_contexts = 0;
    bool verbose;

    bool is_empty() const { return size == 0; }

    // Registers a client and returns its node; an already registered pair
    // returns its node unchanged (terminated or not). UnknownParentClientError
    // when the registry has a root and the parent pair is not registered.
    ClientNode* add_client(const Value& host, const Value& pid, const Value& parenthost, const Value& parentpid);
    // The node of (host, pid), terminated or not; null when unregistered.
    // Constant time: every registered node is in the index.
    ClientNode* find_client(const Value& host, const Value& pid) const;

    // The following act on live clients only and raise UnknownClientError
    // for an unregistered or terminated one.
    NodePtr get_client_ctx(const Value& host, const Value& pid) const;
    void push_client_ctx(const Value& host, const Value& pid, NodePtr ctx);
    NodePtr pop_client_ctx(const Value& host, const Value& pid);
    // The client's walk over its whole subtree; the check happens here, the
    // walk itself starts with its first next().
    TerminationWalk terminate_client(const Value& host, const Value& pid);

    // All contexts on all stacks, live and terminated nodes alike; 0 when
    // nobody has registered.
    int64_t get_num_ctxs() const;
    // The contexts on the stacks of `node` and of every client below it.
    static int64_t _get_num_ctxs(const ClientNode& node);

    // "Empty ClientsTree", or the root's text form.
    std::string str() const;
    // Writes str() and a line feed on standard output, without waiting for
    // its reader (what it does not take at once is dropped).
    void print() const;

private:
    // (host, pid) as registered; equal as the values are equal.
    using ClientKey = std::pair<Value, Value>;
    struct ClientKeyHash {
        std::size_t operator()(const ClientKey& key) const;
    };

    ClientNode& live_client(const Value& host, const Value& pid) const;
    void dump_if_verbose() const;

    // Every registered node, live and terminated, by its pair.
    std::unordered_map<ClientKey, ClientNode*, ClientKeyHash> index_;
};

}  // namespace ledgra
