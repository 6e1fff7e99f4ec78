#include "server/registry/clients_tree.hpp"

#include <chrono>

#include "exceptions/ledgra_mishaps.hpp"
#include "platform/diagnostic_output.hpp"
#include "platform/errors.hpp"
#include "platform/logging.hpp"

namespace ledgra {

namespace {

// Text for whoever reads the server's standard output: a reader that reads
// gets all of it, while one that took nothing for a second holds requests up
// no longer and loses the rest, and what follows until it takes text again.
// The server log says so once per such stall.
void print_diagnostic(const std::string& text) {
    static platform::ReaderPacedOutput standard_output(std::chrono::seconds(1));
    const auto printed = standard_output.print(text);
    if (printed.stall_began)
        platform::get_logger("zorvat.ledgra.ledgrad")
            .log(platform::LogLevel::Warning,
                 "Standard output is closed or not read: {} byte(s) of diagnostic output dropped (further drops "
                 "go unlogged until it takes text again)",
                 printed.dropped);
}

}  // namespace

// ---------------------------------------------------------------- walk ----

TerminationWalk::TerminationWalk(ClientNode& node, bool terminate_children)
    : path_{Step{&node, 0, !terminate_children}} {}

std::optional<ClientCtx> TerminationWalk::next() {
    while (!path_.empty()) {
        Step& step = path_.back();
        ClientNode* node = step.node;
        if (!step.children_done) {
            // Each child's whole subtree is finished before the next child
            // starts. The list is read afresh at every step, never copied.
            if (step.next_child < node->children.size()) {
                ClientNode* child = node->children[step.next_child++].get();
                path_.push_back(Step{child, 0, false});
                continue;
            }
            step.children_done = true;
        }
        auto& stack = node->ctx_stack;
        if (handed_out_) {
            // The consumer may already have popped it (a stop request does):
            // remove it only if that same element is still on top, so the
            // context beneath is never taken by mistake.
            if (!stack.empty() && stack.back() == *handed_out_) node->pop_ctx();
            handed_out_.reset();
        }
        if (!stack.empty()) {
            handed_out_ = stack.back();
            return ClientCtx{node, stack.back()};
        }
        node->terminated = true;
        path_.pop_back();
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- node ----

ClientNode::ClientNode(Value host_, Value pid_, ClientNode* parent_)
    : host(std::move(host_)), pid(std::move(pid_)), parent(parent_) {}

ClientNode::~ClientNode() {
    // The children this node alone holds are taken apart here, level after
    // level, so that each of them is destroyed with no children left.
    std::vector<ClientNodePtr> doomed = std::move(children);
    while (!doomed.empty()) {
        ClientNodePtr node = std::move(doomed.back());
        doomed.pop_back();
        if (node.use_count() == 1) {
            for (auto& child : node->children) doomed.push_back(std::move(child));
            node->children.clear();
        }
    }
}

void ClientNode::set_parent(ClientNode* node) {
    if (node == nullptr) throw platform::TypeError();
    parent = node;
}

void ClientNode::add_child(ClientNodePtr child) {
    if (!child) throw platform::TypeError();
    child->set_parent(this);
    children.push_back(std::move(child));
}

void ClientNode::add_ctx(NodePtr ctx) {
    if (terminated) {
        print_diagnostic("This client is terminated. Can't add ctx\n");
        return;
    }
    ctx_stack.push_back(std::move(ctx));
}

NodePtr ClientNode::pop_ctx() {
    if (ctx_stack.empty()) return nullptr;
    NodePtr top = std::move(ctx_stack.back());
    ctx_stack.pop_back();
    return top;
}

NodePtr ClientNode::cur_ctx() const {
    // Walk up iteratively: a child works inside its nearest ancestor's
    // context until it opens one of its own.
    for (const ClientNode* n = this; n != nullptr; n = n->parent) {
        if (!n->ctx_stack.empty()) return n->ctx_stack.back();
    }
    return nullptr;
}

TerminationWalk ClientNode::terminate(bool _terminate_children) {
    return TerminationWalk(*this, _terminate_children);
}

std::string ClientNode::str(int level, bool recursive) const {
    // Into one text, parents before their children, without recursion: a
    // chain of clients is as long as the clients make it.
    std::string out;
    std::vector<std::pair<const ClientNode*, int>> pending{{this, level}};
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        out.append(static_cast<std::size_t>(depth > 0 ? depth : 0), '\t');
        out += node->repr();
        out += '\n';
        if (!recursive) break;
        for (auto child = node->children.rbegin(); child != node->children.rend(); ++child)
            pending.emplace_back(child->get(), depth + 1);
    }
    return out;
}

std::string ClientNode::repr() const {
    std::string out = "Client (" + platform::text_form(host) + ", " + platform::text_form(pid) + ", stack [";
    for (std::size_t i = 0; i < ctx_stack.size(); ++i) {
        if (i > 0) out += ", ";
        // Nothing checks what is pushed; a null context reads as None.
        out += ctx_stack[i] ? ctx_stack[i]->repr() : platform::text_form(Value());
    }
    out += "])";
    return out;
}

// ------------------------------------------------------------ registry ----

ClientsTree::ClientsTree(bool verbose_) : verbose(verbose_) {}

std::size_t ClientsTree::ClientKeyHash::operator()(const ClientKey& key) const {
    return platform::keyed_hash(key.first) * 31 + platform::keyed_hash(key.second);
}

ClientNode* ClientsTree::add_client(const Value& host, const Value& pid, const Value& parenthost,
                                    const Value& parentpid) {
    ClientNode* added = nullptr;
    if (!root) {
        // The first client is the root whatever parent it names.
        root = std::make_shared<ClientNode>(host, pid);
        added = root.get();
    } else {
        if (ClientNode* known = find_client(host, pid)) return known;
        ClientNode* parent = find_client(parenthost, parentpid);
        if (parent == nullptr) throw UnknownParentClientError(host, pid, parenthost, parentpid);
        auto node = std::make_shared<ClientNode>(host, pid);
        added = node.get();
        parent->add_child(std::move(node));
    }
    index_.emplace(ClientKey{host, pid}, added);
    ++size;
    dump_if_verbose();
    return added;
}

ClientNode* ClientsTree::find_client(const Value& host, const Value& pid) const {
    auto found = index_.find(ClientKey{host, pid});
    return found == index_.end() ? nullptr : found->second;
}

ClientNode& ClientsTree::live_client(const Value& host, const Value& pid) const {
    ClientNode* node = find_client(host, pid);
    if (node == nullptr || node->terminated) throw UnknownClientError(host, pid);
    return *node;
}

NodePtr ClientsTree::get_client_ctx(const Value& host, const Value& pid) const {
    return live_client(host, pid).cur_ctx();
}

void ClientsTree::push_client_ctx(const Value& host, const Value& pid, NodePtr ctx) {
    live_client(host, pid).add_ctx(std::move(ctx));
    ++num_contexts;
    dump_if_verbose();
}

NodePtr ClientsTree::pop_client_ctx(const Value& host, const Value& pid) {
    ClientNode& node = live_client(host, pid);
    // An empty stack pops nothing: the count only follows real removals.
    bool had_ctx = !node.ctx_stack.empty();
    NodePtr popped = node.pop_ctx();
    if (had_ctx) --num_contexts;
    dump_if_verbose();
    return popped;
}

TerminationWalk ClientsTree::terminate_client(const Value& host, const Value& pid) {
    return live_client(host, pid).terminate(true);
}

int64_t ClientsTree::get_num_ctxs() const {
    return root ? _get_num_ctxs(*root) : 0;
}

int64_t ClientsTree::_get_num_ctxs(const ClientNode& node) {
    // Without recursion: a chain of clients is as long as the clients make it.
    int64_t count = 0;
    std::vector<const ClientNode*> pending{&node};
    while (!pending.empty()) {
        const ClientNode* next = pending.back();
        pending.pop_back();
        count += static_cast<int64_t>(next->ctx_stack.size());
        for (const auto& child : next->children) pending.push_back(child.get());
    }
    return count;
}

std::string ClientsTree::str() const {
    return root ? root->str(0) : "Empty ClientsTree";
}

void ClientsTree::print() const {
    // A line of its own after the tree's last line feed.
    print_diagnostic(str() + "\n");
}

void ClientsTree::dump_if_verbose() const {
    if (verbose) print();
}

}  // namespace ledgra
