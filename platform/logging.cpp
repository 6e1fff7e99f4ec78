#include "platform/logging.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "platform/datetime.hpp"
#include "platform/errors.hpp"
#include "platform/framework.hpp"

namespace ledgra::platform {

namespace {

// Guards the logger tree: names, levels, flags and handler lists.
std::mutex& tree_mutex() {
    static std::mutex m;
    return m;
}

struct Registry {
    Logger root{"root", nullptr};
    std::map<std::string, std::unique_ptr<Logger>, std::less<>> loggers;
    Registry() { root.set_level(LogLevel::Warning); }
};

Registry& registry() {
    static Registry* r = new Registry();  // never destroyed: loggers outlive static teardown
    return *r;
}

}  // namespace

std::string_view level_name(LogLevel level) {
    switch (level) {
        case LogLevel::NotSet: return "NOTSET";
        case LogLevel::Debug: return "DEBUG";
        case LogLevel::Info: return "INFO";
        case LogLevel::Warning: return "WARNING";
        case LogLevel::Error: return "ERROR";
        case LogLevel::Critical: return "CRITICAL";
    }
    return "NOTSET";
}

// ---- handlers ----

void LogHandler::handle(const LogRecord& record) {
    if (record.level >= level) emit(record);
}

TaskLogHandler::TaskLogHandler(const std::string& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd_ < 0) throw OSError(List{Value(errno), Value(std::strerror(errno)), Value(path)});
}

TaskLogHandler::~TaskLogHandler() { close(); }

void TaskLogHandler::close() {
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::string TaskLogHandler::format(const LogRecord& record) {
    return fmt::format("{},{:03d} - {} - {} - {}\n", format_datetime(record.time, "%Y-%m-%d %H:%M:%S"),
                       record.time.microsecond() / 1000, record.logger_name, level_name(record.level),
                       record.message);
}

void TaskLogHandler::emit(const LogRecord& record) {
    const std::string line = format(record);
    std::lock_guard lock(mutex_);
    if (fd_ < 0) return;
    // A regular file takes an O_APPEND write whole; write_all only guards
    // against signals and short writes on odd file systems. A failure is
    // dropped: a log that cannot be written must not fail the request.
    write_all(fd_, line);
}

// ---- loggers ----

void Logger::set_level(LogLevel level) {
    std::lock_guard lock(tree_mutex());
    level_ = level;
}

LogLevel Logger::level() const {
    std::lock_guard lock(tree_mutex());
    return level_;
}

LogLevel Logger::effective_level() const {
    std::lock_guard lock(tree_mutex());
    for (const Logger* l = this; l; l = l->parent_) {
        if (l->level_ != LogLevel::NotSet) return l->level_;
    }
    return LogLevel::NotSet;
}

bool Logger::is_enabled_for(LogLevel level) const { return level >= effective_level(); }

void Logger::set_propagate(bool on) {
    std::lock_guard lock(tree_mutex());
    propagate_ = on;
}

bool Logger::propagate() const {
    std::lock_guard lock(tree_mutex());
    return propagate_;
}

void Logger::add_handler(std::shared_ptr<LogHandler> handler) {
    std::lock_guard lock(tree_mutex());
    if (std::find(handlers_.begin(), handlers_.end(), handler) == handlers_.end()) {
        handlers_.push_back(std::move(handler));
    }
}

void Logger::remove_handler(const std::shared_ptr<LogHandler>& handler) {
    std::lock_guard lock(tree_mutex());
    std::erase(handlers_, handler);
}

std::vector<std::shared_ptr<LogHandler>> Logger::handlers() const {
    std::lock_guard lock(tree_mutex());
    return handlers_;
}

void Logger::log(LogLevel level, std::string_view message) {
    if (!is_enabled_for(level)) return;
    // Collect first, emit outside the lock, so a handler may log in turn.
    std::vector<std::shared_ptr<LogHandler>> targets;
    {
        std::lock_guard lock(tree_mutex());
        for (const Logger* l = this; l; l = l->parent_) {
            targets.insert(targets.end(), l->handlers_.begin(), l->handlers_.end());
            if (!l->propagate_) break;
        }
    }
    if (targets.empty()) return;
    LogRecord record{name_, level, std::string(message), get_time()};
    for (const auto& h : targets) h->handle(record);
}

Logger& get_logger(std::string_view name) {
    Registry& r = registry();
    if (name.empty() || name == "root") return r.root;
    std::lock_guard lock(tree_mutex());
    if (auto it = r.loggers.find(name); it != r.loggers.end()) return *it->second;
    // Create the missing ancestors from the top down.
    Logger* parent = &r.root;
    size_t pos = 0;
    while (true) {
        size_t dot = name.find('.', pos);
        std::string prefix(name.substr(0, dot));
        auto it = r.loggers.find(prefix);
        if (it == r.loggers.end()) {
            it = r.loggers.emplace(prefix, std::make_unique<Logger>(prefix, parent)).first;
        }
        parent = it->second.get();
        if (dot == std::string_view::npos) return *parent;
        pos = dot + 1;
    }
}

void setup_logger(const std::string& logsdir) { get_logger("zorvat.ledgra"); }

}  // namespace ledgra::platform
