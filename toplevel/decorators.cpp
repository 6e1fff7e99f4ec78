#include "toplevel/decorators.hpp"

#include <fmt/format.h>

#include <memory>

#include "platform/error_forms.hpp"

namespace ledgra {

namespace {

class PlainObject : public platform::Object {
public:
    PlainObject(std::string qualified_class, const void* self)
        : text_(fmt::format("<{} object at {}>", qualified_class, fmt::ptr(self))) {}
    std::string repr() const override { return text_; }

private:
    std::string text_;
};

// The banner with the name in place of its one place-holder.
void append_banner(std::string& out, std::string_view pattern, std::string_view name) {
    size_t slot = pattern.find("%s");
    out.append(pattern.substr(0, slot));
    out.append(name);
    out.append(pattern.substr(slot + 2));
}

bool on() { return call_log::logger().is_enabled_for(platform::LogLevel::Debug); }

}  // namespace

Value object_ref(std::string qualified_class, const void* self) {
    return Value(std::make_shared<PlainObject>(std::move(qualified_class), self));
}

namespace call_log {

platform::Logger& logger() {
    static platform::Logger& l = platform::get_logger("zorvat.ledgra.toplevel.decorators");
    return l;
}

void entry(std::string_view name, Args args, const platform::Map& kwargs) {
    if (!on()) return;
    logger().log_with(platform::LogLevel::Debug, [name](std::string& out) { append_banner(out, in_log, name); });
    // Written as the tuple of the positional arguments and the map of the named ones.
    logger().log_with(platform::LogLevel::Debug, [&args, &kwargs](std::string& out) {
        out += "Arguments are: (";
        size_t count = 0;
        auto add = [&out, &count](const Value& v) {
            if (count++) out += ", ";
            platform::append_quoted_form(out, v);
        };
        if (args.self) add(*args.self);
        for (const Value& v : args.list) add(v);
        out += count == 1 ? ",), " : "), ";
        platform::append_text_form(out, kwargs);
    });
    // Both lines reach the log before the operation runs, so that one that
    // runs long, or a process killed during it, leaves a trace of the call;
    // the request's other lines still go out together when it ends.
    if (platform::LogBatch* batch = platform::LogBatch::active()) batch->write_now();
}

void result(const Value& result) {
    if (!on()) return;
    logger().log_with(platform::LogLevel::Debug, [&result](std::string& out) {
        out += "Returning ";
        platform::append_text_form(out, result);
    });
}

void exception(const std::exception& error) {
    if (on()) logger().debug("Exception " + platform::error_text(error));
}

void exit(std::string_view name) {
    if (on())
        logger().log_with(platform::LogLevel::Debug, [name](std::string& out) { append_banner(out, out_log, name); });
}

}  // namespace call_log

}  // namespace ledgra
