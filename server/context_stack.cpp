// The caller's context stack, the kind order and the small queries on the
// registry.
#include <algorithm>
#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "exceptions/ledgra_mishaps.hpp"
#include "infra/clean.hpp"
#include "infra/handlers.hpp"
#include "containers/testsuite.hpp"
#include "platform/errors.hpp"
#include "server/contexts.hpp"
#include "server/ledgrad.hpp"
#include "testscript/casephase.hpp"
#include "testscript/caseverdict.hpp"
#include "testscript/partverdict.hpp"
#include "testscript/sharedstage.hpp"
#include "testsuite/taskrun.hpp"

namespace ledgra {

std::string class_text(const NodeKind* kind) {
    if (!kind) return "None";
    return "<class '" + kind->full_name() + "'>";
}

std::string ctx_text(const NodePtr& ctx) { return ctx ? ctx->repr() : "None"; }

const Map& request_map(const Value& kwargs, std::string_view request) {
    if (!kwargs.is_map())
        throw platform::TypeError(fmt::format("{}() argument must be a struct, not {}", request, kwargs.kind_name()));
    return kwargs.as_map();
}

Map& request_map(Value& kwargs, std::string_view request) {
    request_map(std::as_const(kwargs), request);
    return kwargs.as_map();
}

const std::array<const NodeKind*, 8>& Ledgrad::_hierarchy() {
    static const std::array<const NodeKind*, 8> order{nullptr,
                                                      &TestSuite::static_kind(),
                                                      &TaskRun::static_kind(),
                                                      &TestScript::static_kind(),
                                                      &CaseVerdict::static_kind(),
                                                      &PartVerdict::static_kind(),
                                                      &CasePhase::static_kind(),
                                                      &SharedStage::static_kind()};
    return order;
}

namespace {
// Position of an exact kind in the order, -1 when it stands outside. The
// none entry is never looked up.
int order_position(const NodeKind* kind) {
    const auto& order = Ledgrad::_hierarchy();
    for (size_t i = 1; i < order.size(); ++i)
        if (order[i] == kind) return static_cast<int>(i);
    return -1;
}
}  // namespace

NodePtr Ledgrad::_get_current_context(const Value& clienthost, const Value& pid) const {
    return _clients->get_client_ctx(clienthost, pid);
}

void Ledgrad::_push_context(const NodePtr& ctx, const Value& clienthost, const Value& pid) {
    _clients->push_client_ctx(clienthost, pid, ctx);
}

NodePtr Ledgrad::_pop_context(const Value& clienthost, const Value& pid) {
    return _clients->pop_client_ctx(clienthost, pid);
}

bool Ledgrad::_owns_current_context(const Value& clienthost, const Value& pid) const {
    const ClientNode* node = _clients->find_client(clienthost, pid);
    return node && !node->ctx_stack.empty();
}

bool Ledgrad::_is_ancestor(CtxKind elt1, CtxKind elt2) const {
    if (!elt1.kind) return true;
    if (!elt2.kind) return false;
    int p1 = order_position(elt1.kind), p2 = order_position(elt2.kind);
    return p1 >= 0 && p2 >= 0 && p1 < p2;
}

bool Ledgrad::_is_descendant(CtxKind elt1, CtxKind elt2) const {
    if (!elt1.kind) return false;
    if (!elt2.kind) return true;
    int p1 = order_position(elt1.kind), p2 = order_position(elt2.kind);
    return p1 >= 0 && p2 >= 0 && p1 > p2;
}

bool Ledgrad::_is_leaf_ctx(const NodePtr& ctx) {
    return node_cast<LgHandler>(ctx) || node_cast<InfraHandlerSection>(ctx) || node_cast<Clean>(ctx);
}

Value Ledgrad::get_stack_size(const Value&) {
    // Counted afresh over every stack; an empty registry has nothing to count.
    if (!_clients->root) throw platform::AttributeError("'NoneType' object has no attribute 'ctx_stack'");
    return Value(_clients->get_num_ctxs());
}

Value Ledgrad::print_client_tree(const Value&) {
    _clients->print();
    return Value();
}

Value Ledgrad::stop_open_contexts(const Value&) {
    static const StopCalls stop_calls{
        {"testsuite", "stop_testsuite"},
        {"taskrun", "stop_taskrun"},
        {"testscript", "stop_testscript"},
        {"commonSetup", "stop_commonsetup"},
        {"commonCleanup", "stop_commoncleanup"},
        {"commonVerify", "stop_commonverify"},
        {"commonModify", "stop_commonmodify"},
        {"subSection", "stop_sharedstage"},
        {"testcase", "stop_testcase"},
        {"subtest", "stop_subtest"},
        {"section", "stop_casephase"},
        {"setup", "stop_casephase"},
        {"cleanup", "stop_casephase"},
        {"step", "stop_caseact"},
        {"setupHandler", "stop_setuphandler"},
        {"prerunHandler", "stop_prerunhandler"},
        {"postrunHandler", "stop_postrunhandler"},
        {"reportHandler", "stop_reporthandler"},
        {"pretestHandler", "stop_pretesthandler"},
        {"posttestHandler", "stop_posttesthandler"},
        {"pretestcaseHandler", "stop_pretestcasehandler"},
        {"posttestcaseHandler", "stop_posttestcasehandler"},
        {"caseverdictHandler", "stop_caseverdicthandler"},
        {"lghandler", "stop_lghandler"},
        {"clean", "stop_clean"},
    };
    if (!_clients->root) throw platform::AttributeError("'NoneType' object has no attribute 'cur_ctx'");
    _stop_open_contexts(*_clients->root, stop_calls);
    return Value();
}

void Ledgrad::_stop_open_contexts(const ClientNode& root, const StopCalls& stop_calls) {
    static const std::string_view common_tags[] = {"commonSetup", "commonCleanup", "commonVerify", "commonModify"};
    auto errored = [] { return Value(Map{{"mode", "auto"}, {"value", "errored"}}); };
    // Each child is closed down to its parent's context, then its own
    // children the same way before its next sibling. The path down the tree
    // is kept here instead of recursing, as a chain of clients is as long as
    // the clients make it.
    struct Level {
        const ClientNode* node;
        NodePtr target;         // its current context when its children's turn came
        NodePtr current;        // its current context as last read
        std::size_t read_at;    // the requests made when `current` was read
        std::size_t next_child = 0;
    };
    std::size_t requests = 0;
    auto call = [&](const std::string& name, const Map& args) {
        ++requests;
        _call_request(name, args);
    };
    // A child's current context. Without one of its own it is its parent's,
    // which only a request can have changed: read again only then, so that a
    // chain of clients without contexts is not climbed once per client.
    auto current_of = [&](Level& level, const ClientNode& child) {
        if (!child.ctx_stack.empty()) return child.ctx_stack.back();
        if (level.read_at != requests) {
            level.current = level.node->cur_ctx();
            level.read_at = requests;
        }
        return level.current;
    };
    const NodePtr root_ctx = root.cur_ctx();
    std::vector<Level> path{Level{&root, root_ctx, root_ctx, requests}};
    while (!path.empty()) {
        Level& level = path.back();
        if (level.next_child >= level.node->children.size()) {
            path.pop_back();
            continue;
        }
        const ClientNode& child = *level.node->children[level.next_child++];
        const NodePtr target = level.target;
        Map args{{"clienthost", child.host}, {"pid", child.pid}, {"result", errored()}};
        NodePtr ctx = current_of(level, child);
        try {
            while (ctx != target) {
                if (!ctx) throw platform::AttributeError("'NoneType' object has no attribute 'tag'");
                auto row = stop_calls.find(std::string_view(ctx->tag));
                if (row == stop_calls.end()) throw platform::KeyError(ctx->tag);
                if (std::find(std::begin(common_tags), std::end(common_tags), ctx->tag) != std::end(common_tags)) {
                    // The result is set and counted once here; the section's
                    // own stop then closes it without one.
                    call("set_result", args);
                    args.erase("result");
                    call(row->second, args);
                    args.set("result", errored());
                } else {
                    call(row->second, args);
                }
                NodePtr after = current_of(level, child);
                // A stop that leaves the context current would repeat forever.
                if (after == ctx) break;
                ctx = after;
            }
        } catch (...) {
            // This child keeps what is left, and its descendants are not visited.
            continue;
        }
        if (ctx == target && !child.children.empty()) path.push_back(Level{&child, ctx, ctx, requests});
    }
}

std::shared_ptr<TestScript> Ledgrad::_find_parent_testscript(const NodePtr& ctx) const {
    for (NodePtr elt = ctx; elt; elt = elt->get_parent())
        if (auto ts = node_cast<TestScript>(elt)) return ts;
    throw TestscriptNotFound();
}

}  // namespace ledgra
