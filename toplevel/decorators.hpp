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
void entry(std::string_view name, const platform::List& args, const platform::Map& kwargs);
void result(const Value& result);
void exception(const std::exception& error);
void exit(std::string_view name);
}  // namespace call_log

// Runs `fn()` (no arguments: the caller binds them) between the call-log
// lines. `name` is the operation's plain name; `args` and `kwargs` are what
// the operation received, the object it runs on first among `args`. The
// result must convert to Value (or be void, logged as None).
template <class Fn>
auto log_it(std::string_view name, const platform::List& args, const platform::Map& kwargs, Fn&& fn)
    -> std::decay_t<std::invoke_result_t<Fn&>> {
    using R = std::decay_t<std::invoke_result_t<Fn&>>;
    call_log::entry(name, args, kwargs);
    std::optional<std::conditional_t<std::is_void_v<R>, int, R>> out;
    try {
        if constexpr (std::is_void_v<R>) {
            std::invoke(fn);
            out.emplace(0);
        } else {
            out.emplace(std::invoke(fn));
        }
    } catch (const std::exception& error) {
        call_log::exception(error);
        call_log::exit(name);
        throw;
    } catch (...) {
        call_log::exit(name);
        throw;
    }
    if constexpr (std::is_void_v<R>) {
        call_log::result(Value());
        call_log::exit(name);
    } else {
        call_log::result(Value(*out));
        call_log::exit(name);
        return std::move(*out);
    }
}

template <class Fn>
auto log_it(std::string_view name, const platform::List& args, Fn&& fn) {
    return log_it(name, args, platform::Map{}, std::forward<Fn>(fn));
}

}  // namespace ledgra
