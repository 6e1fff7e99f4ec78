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

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/file_descriptor.hpp"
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

// Writes a record's message at the end of `out`, so that a handler renders
// the message straight into the line it writes. It refers to the callable it
// was made from: use it only as a parameter, within the call.
class MessageWriter {
public:
    template <class F>
        requires std::is_invocable_v<const F&, std::string&>
    MessageWriter(const F& write)  // NOLINT: made from a lambda at the call
        : fn_(&write), call_([](const void* fn, std::string& out) { (*static_cast<const F*>(fn))(out); }) {}
    void operator()(std::string& out) const { call_(fn_, out); }

private:
    const void* fn_;
    void (*call_)(const void*, std::string&);
};

// A record before its message is rendered.
struct LogEvent {
    const std::string& logger_name;
    LogLevel level;
    DateTime time;
    MessageWriter message;
    LogRecord record() const;
};

class LogHandler {
public:
    virtual ~LogHandler() = default;
    // Writes the record when it reaches the handler's level.
    void handle(const LogRecord& record);
    void handle(const LogEvent& event);
    virtual void close() {}
    LogLevel level = LogLevel::NotSet;

protected:
    virtual void emit(const LogRecord& record) = 0;
    // Handlers that write text render the message themselves; the others
    // get it as a record.
    virtual void emit(const LogEvent& event) { emit(event.record()); }
};

// While one lives on a thread, the file handlers keep that thread's records
// and write each file's records in one write() when it ends (also when it
// ends by an exception) or when write_now() is called, in the order they
// were logged. A file's records that pass WRITE_AT bytes are written at
// once, which bounds the memory of a request that logs much. The server
// keeps one per request. A batch opened while another is open on the thread
// adds to the outer one.
class TaskLogHandler;

class LogBatch {
public:
    static constexpr size_t WRITE_AT = 1 << 20;
    // The text buffer of a thread's batches is kept up to this size, so that
    // requests with large values do not map and fault in a new one each time.
    static constexpr size_t KEEP_BUFFER = 8 << 20;

    LogBatch();
    ~LogBatch();
    LogBatch(const LogBatch&) = delete;
    LogBatch& operator=(const LogBatch&) = delete;

    // The outermost batch open on this thread, or null.
    static LogBatch* active();

    // Writes the records kept so far, each file's in one write(); the batch
    // goes on keeping those that follow.
    void write_now();

private:
    friend class TaskLogHandler;
    // The text kept for `handler`, made on its first record; null when the
    // handler is not held by a shared_ptr (it then writes at once).
    std::string* pending_for(TaskLogHandler& handler);
    // Writes and forgets the text kept for `handler`.
    void write_pending(const TaskLogHandler& handler);

    bool outermost_;
    std::vector<std::pair<std::shared_ptr<TaskLogHandler>, std::string>> pending_;
};

// Appends each record to a file as one line
// "2024-03-05 14:07:09,123 - zorvat.ledgra.ledgrad - DEBUG - message",
// with one write() on an O_APPEND descriptor, so that processes sharing the
// file (the launcher and the forked server) never split or lose records;
// under a LogBatch a thread's lines go out together. A line that a full
// disk cut short is ended before the next write, so every record starts its
// own line. Existing content is kept. Once closed it writes nothing (a batch's lines that were still kept
// are written by close() on the batch's own thread).
class TaskLogHandler : public LogHandler, public std::enable_shared_from_this<TaskLogHandler> {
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
    // The same line appended to `out`.
    static void append_line(std::string& out, const LogEvent& event);

protected:
    void emit(const LogRecord& record) override;
    void emit(const LogEvent& event) override;

private:
    friend class LogBatch;
    void write_text(std::string_view text);

    std::string path_;
    FileDescriptor fd_;
    // Whether the last write ended within a line.
    bool line_cut_ = false;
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
    // The message rendered by `message` into each handler's line, only when
    // the level is on.
    void log_with(LogLevel level, MessageWriter message);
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
    // Appends the handlers this logger's records go to, its own first, then
    // up the tree until a logger that does not propagate.
    template <class Out>
    void append_handlers(Out& out) const;

    std::string name_;
    Logger* parent_;
    // Read on every record without the tree's lock.
    std::atomic<LogLevel> level_ = LogLevel::NotSet;
    std::atomic<bool> propagate_ = true;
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
