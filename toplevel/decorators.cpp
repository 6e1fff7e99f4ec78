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
std::string banner(std::string_view pattern, std::string_view name) {
    std::string out(pattern);
    out.replace(out.find("%s"), 2, name);
    return out;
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

void entry(std::string_view name, const platform::List& args, const platform::Map& kwargs) {
    if (!on()) return;
    logger().debug(banner(in_log, name));
    logger().debug("Arguments are: " + text_form(Value(platform::Tuple{args})) + ", " + text_form(Value(kwargs)));
}

void result(const Value& result) {
    if (on()) logger().debug("Returning " + text_form(result));
}

void exception(const std::exception& error) {
    if (on()) logger().debug("Exception " + platform::error_text(error));
}

void exit(std::string_view name) {
    if (on()) logger().debug(banner(out_log, name));
}

}  // namespace call_log

}  // namespace ledgra
