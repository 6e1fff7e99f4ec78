// Named loggers in a dotted hierarchy ("zorvat.ledgra.ledgrad" is a child
// of "zorvat.ledgra"), with levels, handlers and propagation to the parent,
// and the file handler that the server log uses.
//
// A record is created when its level reaches the logger's effective level
// (its own, else the nearest ancestor's that is set; the root's is warning).
// It then goes to the handlers of the logger and of each ancestor in turn,
// stopping after a logger whose `propagate` is off; each handler takes the
// records at or above its own level.
#pragma once

#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/value.hpp"

namespace ledgra::platform {

enum class LogLevel { NotSet = 0, Debug = 10, Info = 20, Warning = 30, Error = 40, Critical = 50 };

// "DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL", "NOTSET".
std::string_view level_name(LogLevel level);

struct LogRecord {
    std::string logger_name;
    LogLevel level;
    std::string message;
    DateTime time;
};

class LogHandler {
public:
    virtual ~LogHandler() = default;
    // Writes the record when it reaches the handler's level.
    void handle(const LogRecord& record);
    virtual void close() {}
    LogLevel level = LogLevel::NotSet;

protected:
    virtual void emit(const LogRecord& record) = 0;
};

// Appends each record to a file as one line
// "2024-03-05 14:07:09,123 - zorvat.ledgra.ledgrad - DEBUG - message",
// with one write() on an O_APPEND descriptor, so that processes sharing the
// file (the launcher and the forked server) never split or lose records.
// Existing content is kept. Once closed it writes nothing.
class TaskLogHandler : public LogHandler {
public:
    // Throws OSError when the file cannot be opened.
    explicit TaskLogHandler(const std::string& path);
    ~TaskLogHandler() override;
    TaskLogHandler(const TaskLogHandler&) = delete;
    TaskLogHandler& operator=(const TaskLogHandler&) = delete;

    void close() override;
    const std::string& path() const { return path_; }
    // The line written for a record, line feed included.
    static std::string format(const LogRecord& record);

protected:
    void emit(const LogRecord& record) override;

private:
    std::string path_;
    int fd_ = -1;
    std::mutex mutex_;
};

class Logger {
public:
    const std::string& name() const { return name_; }
    // The parent in the dotted hierarchy; null for the root.
    Logger* parent() const { return parent_; }

    void set_level(LogLevel level);
    LogLevel level() const;
    LogLevel effective_level() const;
    bool is_enabled_for(LogLevel level) const;

    void set_propagate(bool on);
    bool propagate() const;

    // Adding a handler twice keeps one; removing one that is absent does nothing.
    void add_handler(std::shared_ptr<LogHandler> handler);
    void remove_handler(const std::shared_ptr<LogHandler>& handler);
    std::vector<std::shared_ptr<LogHandler>> handlers() const;

    // The message is written as given: it is never used as a pattern.
    void log(LogLevel level, std::string_view message);
    void debug(std::string_view message) { log(LogLevel::Debug, message); }
    void info(std::string_view message) { log(LogLevel::Info, message); }
    void warning(std::string_view message) { log(LogLevel::Warning, message); }
    void error(std::string_view message) { log(LogLevel::Error, message); }
    void critical(std::string_view message) { log(LogLevel::Critical, message); }

    // Pattern checked at compile time; formatted only when the level is on.
    template <class... A>
        requires(sizeof...(A) > 0)
    void log(LogLevel level, fmt::format_string<A...> pattern, A&&... args) {
        if (is_enabled_for(level)) log(level, std::string_view(fmt::format(pattern, std::forward<A>(args)...)));
    }
    template <class... A>
        requires(sizeof...(A) > 0)
    void debug(fmt::format_string<A...> pattern, A&&... args) {
        log(LogLevel::Debug, pattern, std::forward<A>(args)...);
    }

    Logger(std::string name, Logger* parent) : name_(std::move(name)), parent_(parent) {}

private:
    std::string name_;
    Logger* parent_;
    LogLevel level_ = LogLevel::NotSet;
    bool propagate_ = true;
    std::vector<std::shared_ptr<LogHandler>> handlers_;
};

// The logger of that dotted name, created with its ancestors on first use
// and the same object ever after. The empty name is the root logger.
Logger& get_logger(std::string_view name = "");

// Called once by the server's command line with the logs directory, and by
// the job-runner simulator without one. Handlers are attached by whoever
// owns the log file, so this only makes sure the package logger exists.
void setup_logger(const std::string& logsdir = "");

}  // namespace ledgra::platform
