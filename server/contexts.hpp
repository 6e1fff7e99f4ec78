// Context kinds and the values a request hands to the invalid-request
// handler.
//
// How a context request uses the machinery of Ledgrad:
//
//   Value Ledgrad::stop_subtest(const Value& kwargs) {
//       const Map& args = request_map(kwargs, "stop_subtest");  // a struct, else TypeError
//       ParamGuard::validate(CALLER_ARGS, args);
//       NodePtr cur = _get_current_context(args.at("clienthost"), args.at("pid"));
//       auto subtest = node_cast<PartVerdict>(cur);  // derived classes fit
//       if (!subtest)
//           return _handle_invalid_request("invalid_stop_request",
//                                          {.cur_ctx = cur, .received_ctx = &PartVerdict::static_kind(),
//                                           .clienthost = args.at("clienthost"), .pid = args.at("pid")});
//       ... stop it ...
//       _pop_context(args.at("clienthost"), args.at("pid"));
//       return Value();
//   }
//
// (`case_contexts::stop_current<T>` is this pattern for the stops that
// only check their context's kind.)
//
// The request is published in the constructor's table (a `table.add` in an
// `add_<group>_requests` function, call-logged as its group says), and the
// kinds it closes get a stop function (`add_stop_request("PartVerdict",
// "stop_subtest")`) so that the unwinding can close them. Requests that call other
// requests do so through `_call_request`, so the inner call is logged like a
// remote one.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/value.hpp"
#include "toplevel/ledgranode.hpp"
#include "utils/paramguard.hpp"

namespace ledgra {

// A context kind: an element class's descriptor, or null for no context.
// Built from a descriptor, or from a context (its exact class).
struct CtxKind {
    const NodeKind* kind = nullptr;

    CtxKind() = default;
    CtxKind(std::nullptr_t) {}
    CtxKind(const NodeKind& k) : kind(&k) {}
    CtxKind(const NodeKind* k) : kind(k) {}
    template <class T>
    CtxKind(const std::shared_ptr<T>& ctx) : kind(ctx ? &ctx->kind() : nullptr) {}
};

// How a kind handed in as a class prints in messages:
// "<class 'zorvat.ledgra.testscript.caseverdict.CaseVerdict'>"; "None" for null.
std::string class_text(const NodeKind* kind);
// How a context prints in messages and in the client dump: its display
// text; "None" for no context.
std::string ctx_text(const NodePtr& ctx);

// The named values of one misfit; each kind of misfit reads its own.
struct Misfit {
    NodePtr cur_ctx;                      // the context the request found
    const NodeKind* received_ctx = nullptr;  // the kind it wanted to open or close
    Value clienthost;
    Value pid;
    Value client_pid;  // older name of `pid`; `pid` wins when both are given
    Value tag;
    Value name;
    Value operation;
    Value id;
    // An element standing for the kind it wanted to close, shown by its own
    // display text (a handler section of the kind that was asked for).
    NodePtr received_elt;

    // `pid`, else `client_pid`.
    const Value& caller_pid() const { return pid.is_nil() ? client_pid : pid; }
};

// The request's one argument as a struct of named values; TypeError otherwise.
const Map& request_map(const Value& kwargs, std::string_view request);
// The same for a request that changes its arguments in place (they are its
// own: the dispatch hands each request its parameters).
Map& request_map(Value& kwargs, std::string_view request);

// The argument table of a request that names only its caller.
inline const ArgsDef CALLER_ARGS{{"pid", 1, ArgType::Text}, {"clienthost", 1, ArgType::Text}};

}  // namespace ledgra
