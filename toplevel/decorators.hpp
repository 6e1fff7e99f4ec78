// The call logger: wraps one call of an operation so that it writes, at
// debug level on the logger "zorvat.ledgra.toplevel.decorators", the entry
// banner, the arguments, the result or the error, and the exit banner,
// while the call itself keeps its arguments, result and errors.
//
//   Value start_testcase(const Map& kwargs) {
//       return log_it("start_testcase", {self_ref(), kwargs}, {}, [&] { ... return Value(); });
//   }
//
// Ordinary errors (every std::exception) get an exception line and are
// rethrown as the same object. Anything else that leaves the call (a request
// to end the process, thread unwinding) passes through with the exit banner
// only.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/logging.hpp"
#include "platform/value.hpp"

namespace ledgra {

inline constexpr std::string_view in_log = "############### Entering %s ###############";
inline constexpr std::string_view out_log = "############### Exiting %s  ###############";

// A positional argument standing for an object without a printable form of
// its own, shown as "<zorvat.ledgra.ledgrad.Ledgrad object at 0x7f...>".
Value object_ref(std::string qualified_class, const void* self);

namespace call_log {
platform::Logger& logger();
// The positional arguments as logged: `self`, when given, before `list`.
struct Args {
    const Value* self;
    const platform::List& list;
};
void entry(std::string_view name, Args args, const platform::Map& kwargs);
void result(const Value& result);
void exception(const std::exception& error);
void exit(std::string_view name);

// Runs `fn()` between the call-log lines (see log_it).
template <class Fn>
auto logged(std::string_view name, Args args, const platform::Map& kwargs, Fn&& fn)
    -> std::decay_t<std::invoke_result_t<Fn&>> {
    using R = std::decay_t<std::invoke_result_t<Fn&>>;
    entry(name, args, kwargs);
    std::optional<std::conditional_t<std::is_void_v<R>, int, R>> out;
    try {
        if constexpr (std::is_void_v<R>) {
            std::invoke(fn);
            out.emplace(0);
        } else {
            out.emplace(std::invoke(fn));
        }
    } catch (const std::exception& error) {
        exception(error);
        exit(name);
        throw;
    } catch (...) {
        exit(name);
        throw;
    }
    if constexpr (std::is_void_v<R>) {
        result(Value());
        exit(name);
    } else {
        if constexpr (std::is_same_v<R, Value>)
            result(*out);
        else
            result(Value(*out));
        exit(name);
        return std::move(*out);
    }
}
}  // namespace call_log

// Runs `fn()` (no arguments: the caller binds them) between the call-log
// lines. `name` is the operation's plain name; `args` and `kwargs` are what
// the operation received, the object it runs on first among `args`. The
// result must convert to Value (or be void, logged as None).
template <class Fn>
auto log_it(std::string_view name, const platform::List& args, const platform::Map& kwargs, Fn&& fn) {
    return call_log::logged(name, {nullptr, args}, kwargs, std::forward<Fn>(fn));
}

template <class Fn>
auto log_it(std::string_view name, const platform::List& args, Fn&& fn) {
    return call_log::logged(name, {nullptr, args}, platform::Map{}, std::forward<Fn>(fn));
}

// The same for an operation on `self` that received `params`: logged as if
// `self` came first among them, without copying them into one list.
template <class Fn>
auto log_it_on(std::string_view name, const Value& self, const platform::List& params, Fn&& fn) {
    return call_log::logged(name, {&self, params}, platform::Map{}, std::forward<Fn>(fn));
}

}  // namespace ledgra
