// Requests made in the wrong context, duplicates, and contexts without
// init-info or run-info: the message, the strictness, and the lenient
// repair of a stop that names an enclosing context.
#include <string>
#include <vector>

#include "exceptions/ledgra_mishaps.hpp"
#include "server/contexts.hpp"
#include "server/ledgrad.hpp"

namespace ledgra {

namespace {

// Each "%s" of the template, left to right, becomes the next text; the
// texts are never read as patterns themselves.
std::string fill(const std::string& pattern, const std::vector<std::string>& texts) {
    std::string out;
    size_t next = 0, pos = 0;
    while (true) {
        size_t hole = pattern.find("%s", pos);
        if (hole == std::string::npos || next == texts.size()) break;
        out.append(pattern, pos, hole - pos);
        out += texts[next++];
        pos = hole + 2;
    }
    out.append(pattern, pos, std::string::npos);
    return out;
}

}  // namespace

std::string Ledgrad::_error_msg(std::string_view err_type, const Misfit& values, bool log_error,
                                const Value& clienthost, const Value& pid) {
    auto pattern = [&] { return _error_msgs.at(err_type).as_text(); };
    auto looked_up = [&] { return ctx_text(_get_current_context(clienthost, pid)); };
    using platform::text_form;
    std::string text;
    if (err_type == "invalid_stop_request" || err_type == "invalid_start_request") {
        std::string received = values.received_elt ? ctx_text(values.received_elt) : class_text(values.received_ctx);
        text = fill(pattern(), {received, ctx_text(values.cur_ctx)});
    } else if (err_type == "duplicate_id") {
        // The bare class name here, not the class text.
        std::string kind_name = values.received_ctx ? values.received_ctx->name : "None";
        text = fill(pattern(), {kind_name, text_form(values.id), looked_up()});
    } else if (err_type == "no_initinfo" || err_type == "no_runinfo") {
        text = fill(pattern(), {looked_up()});
    } else if (err_type == "duplicate_infrahandler") {
        text = fill(pattern(), {text_form(values.tag), text_form(values.name), looked_up()});
    } else if (err_type == "invalid_operation") {
        text = fill(pattern(), {text_form(values.operation), ctx_text(values.cur_ctx)});
    } else {
        text = "Unknown error.";
    }
    if (log_error) _log->warning(text);
    return text;
}

Value Ledgrad::_handle_invalid_request(std::string_view request_type, const Misfit& args) {
    static constexpr std::string_view kinds[] = {"invalid_start_request", "invalid_stop_request", "no_initinfo",
                                                 "no_runinfo",            "duplicate_infrahandler", "invalid_operation",
                                                 "duplicate_id"};
    if (std::find(std::begin(kinds), std::end(kinds), request_type) == std::end(kinds)) return Value();

    const Value& clienthost = args.clienthost;
    const Value& pid = args.caller_pid();
    bool start_or_stop = request_type == "invalid_start_request" || request_type == "invalid_stop_request";

    // Each kind's message reads only the values it shows, and only the kinds
    // that show the caller's current context look it up.
    std::string msg = _error_msg(request_type, args, true, clienthost, pid);

    if (_strictness == Mode::Strict) {
        if (start_or_stop) stop_client(clienthost, pid);
        throw InvalidOperationError(clienthost, pid, Value(msg));
    }
    if (_strictness == Mode::Lenient && request_type == "invalid_stop_request")
        _handle_unexpected_stop(clienthost, pid, args.received_ctx, nullptr, args.received_elt);
    return Value();
}

void Ledgrad::_handle_unexpected_stop(const Value& clienthost, const Value& pid, const NodeKind* received_ctx,
                                      NodePtr cur_ctx, const NodePtr& received_elt) {
    if (!cur_ctx) cur_ctx = _get_current_context(clienthost, pid);
    if (received_elt) received_ctx = &received_elt->kind();
    const std::string received_text = received_elt ? ctx_text(received_elt) : class_text(received_ctx);

    if (_is_ancestor(received_ctx, cur_ctx)) {
        // Closes the caller's own inner contexts only: once its own stack is
        // empty the current context is an ancestor client's, which a stop
        // cannot take off, so the walk would never move on; it ends there
        // while the named kind is still outer. A context that its stop
        // leaves current (a kind nobody closes) ends the walk too.
        auto stop_own = [&](const NodePtr& ctx) {
            if (!_owns_current_context(clienthost, pid)) return false;
            _stop_ctx(ctx, clienthost, pid);
            NodePtr after = _get_current_context(clienthost, pid);
            bool moved = after != ctx;
            cur_ctx = after;
            return moved;
        };
        bool walking = true;
        while (walking && (_is_ancestor(received_ctx, cur_ctx) || _is_leaf_ctx(cur_ctx))) walking = stop_own(cur_ctx);
        // Then the first context neither inner nor a leaf (the named one when
        // it is open) is stopped once, an ancestor client's included: its
        // stop through the caller leaves it on that client's stack.
        if (walking) _stop_ctx(cur_ctx, clienthost, pid);
    } else if (_is_descendant(received_ctx, cur_ctx)) {
        _error_msg("invalid_stop_request",
                   {.cur_ctx = cur_ctx, .received_ctx = received_ctx, .received_elt = received_elt});
    } else {
        _log->warning("Could not determine the relationship between " + received_text + " and " +
                      ctx_text(cur_ctx));
    }
}

}  // namespace ledgra
