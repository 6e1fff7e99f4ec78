#include "server/registry/clients_tree.hpp"

#include "exceptions/ledgra_mishaps.hpp"
#include "platform/diagnostic_output.hpp"
#include "platform/errors.hpp"
#include "platform/logging.hpp"

namespace ledgra {

namespace {

// Text for whoever reads the server's standard output. What it does not
// take at once is dropped, so that request handling never waits for it; the
// server log says so each time the output stops taking text.
void print_diagnostic(const std::string& text) {
    static bool dropping = false;
    const size_t dropped = platform::print_without_waiting(text);
    if (dropped > 0 && !dropping)
        platform::get_logger("zorvat.ledgra.ledgrad")
            .log(platform::LogLevel::Warning,
                 "Standard output is closed or not read: {} byte(s) of diagnostic output dropped (further drops "
                 "go unlogged until it takes text again)",
                 dropped);
    dropping = dropped > 0;
}

}  // namespace

// ---------------------------------------------------------------- walk ----

TerminationWalk::TerminationWalk(ClientNode& node, bool terminate_children)
    : node_(&node),
      terminate_children_(terminate_children),
      phase_(terminate_children ? Phase::Children : Phase::Own) {}

TerminationWalk::TerminationWalk(TerminationWalk&&) noexcept = default;
TerminationWalk& TerminationWalk::operator=(TerminationWalk&&) noexcept = default;
TerminationWalk::~TerminationWalk() = default;

std::optional<ClientCtx> TerminationWalk::next() {
    if (phase_ == Phase::Children) {
        // Each child's whole subtree is finished before the next child starts.
        // The list is read afresh at every step, never copied.
        while (child_index_ < node_->children.size()) {
            if (!child_walk_) child_walk_ = std::make_unique<TerminationWalk>(*node_->children[child_index_], true);
            if (auto pair = child_walk_->next()) return pair;
            child_walk_.reset();
            ++child_index_;
        }
        phase_ = Phase::Own;
    }
    if (phase_ == Phase::Own) {
        auto& stack = node_->ctx_stack;
        if (handed_out_) {
            // The consumer may already have popped it (a stop request does):
            // remove it only if that same element is still on top, so the
            // context beneath is never taken by mistake.
            if (!stack.empty() && stack.back() == *handed_out_) node_->pop_ctx();
            handed_out_.reset();
        }
        if (!stack.empty()) {
            handed_out_ = stack.back();
            return ClientCtx{node_, stack.back()};
        }
        node_->terminated = true;
        phase_ = Phase::Done;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- node ----

ClientNode::ClientNode(Value host_, Value pid_, ClientNode* parent_)
    : host(std::move(host_)), pid(std::move(pid_)), parent(parent_) {}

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
    ++size;
    dump_if_verbose();
    return added;
}

ClientNode* ClientsTree::find_client(const Value& host, const Value& pid) const {
    return _find_client(root.get(), host, pid);
}

ClientNode* ClientsTree::_find_client(ClientNode* cur, const Value& host, const Value& pid) {
    if (cur == nullptr) return nullptr;
    if (cur->host == host && cur->pid == pid) return cur;
    for (const auto& child : cur->children) {
        if (ClientNode* found = _find_client(child.get(), host, pid)) return found;
    }
    return nullptr;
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
    auto count = static_cast<int64_t>(node.ctx_stack.size());
    for (const auto& child : node.children) count += _get_num_ctxs(*child);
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
