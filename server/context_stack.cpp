// The caller's context stack, the kind order and the small queries on the
// registry.
#include <iostream>

#include <fmt/format.h>

#include "exceptions/ledgra_mishaps.hpp"
#include "infra/clean.hpp"
#include "infra/handlers.hpp"
#include "platform/containers/testsuite.hpp"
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
    return std::dynamic_pointer_cast<LgHandler>(ctx) || std::dynamic_pointer_cast<InfraHandlerSection>(ctx) ||
           std::dynamic_pointer_cast<Clean>(ctx);
}

Value Ledgrad::get_stack_size(const Value&) {
    // Counted afresh over every stack; an empty registry has nothing to count.
    if (!_clients->root) throw platform::AttributeError("'NoneType' object has no attribute 'ctx_stack'");
    return Value(_clients->get_num_ctxs());
}

Value Ledgrad::print_client_tree(const Value&) {
    std::cout << _clients->str() << std::endl;
    return Value();
}

std::shared_ptr<TestScript> Ledgrad::_find_parent_testscript(const NodePtr& ctx) const {
    for (NodePtr elt = ctx; elt; elt = elt->get_parent())
        if (auto ts = std::dynamic_pointer_cast<TestScript>(elt)) return ts;
    throw TestscriptNotFound();
}

}  // namespace ledgra
