#include "platform/logging.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>

#include <boost/container/small_vector.hpp>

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

// Changes with every change of a logger's handlers or propagation, under
// the tree's lock, so that threads know when the handlers they keep for a
// logger are out of date.
std::atomic<uint64_t> tree_version{1};

void tree_changed() { tree_version.fetch_add(1, std::memory_order_release); }

// The handlers a logger's records go to, as last found by this thread; a
// few loggers log on any one thread. Keeping them saves taking the tree's
// lock and copying the handler list for every record.
using HandlerList = boost::container::small_vector<std::shared_ptr<LogHandler>, 4>;
struct Route {
    const Logger* logger = nullptr;
    uint64_t version = 0;
    HandlerList handlers;
};

// The parts of a log line that stay the same from record to record.
struct KeptText {
    int64_t second = INT64_MIN;
    std::string stamp;  // "2024-03-05 14:07:09"
    std::string logger_name;
    LogLevel level = LogLevel::NotSet;
    std::string middle;  // " - zorvat.ledgra.ledgrad - DEBUG - "
};

// The library is loaded with the program, never opened later, so the
// thread-locals used per record (here and below) sit at fixed places in
// each thread's block ("initial-exec"): no look-up call per use.

// Set once the thread's log state below is destroyed (the thread ends, or
// the program exits): records logged after that, from the destructors
// that run later, take the slow path.
[[gnu::tls_model("initial-exec")]] thread_local bool thread_log_state_gone = false;

// What a thread keeps for its records, in one place: each thread-local
// costs a look-up per use from a shared library.
struct ThreadLogState {
    static constexpr size_t KEPT_ROUTES = 4;
    std::array<Route, KEPT_ROUTES> routes;
    size_t next_route = 0;
    // Set while this thread's handlers write a record (see log_with).
    bool emitting = false;
    KeptText line_parts;
    // The line of a record written at once (no batch open).
    std::string unbatched_line;
    // The text buffer of the thread's last batch, for its next one.
    std::string spare_buffer;
    ~ThreadLogState() { thread_log_state_gone = true; }
};
[[gnu::tls_model("initial-exec")]] thread_local ThreadLogState thread_log_state;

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

LogRecord LogEvent::record() const {
    LogRecord out{logger_name, level, std::string(), time};
    message(out.message);
    return out;
}

void LogHandler::handle(const LogRecord& record) {
    if (record.level >= level) emit(record);
}

void LogHandler::handle(const LogEvent& event) {
    if (event.level >= level) emit(event);
}

// ---- batches ----

namespace {
[[gnu::tls_model("initial-exec")]] thread_local LogBatch* active_batch = nullptr;

// Gives `text`'s buffer back for the next batch when it is not too large.
void keep_buffer(std::string& text) {
    text.clear();
    if (thread_log_state_gone) return;
    std::string& spare_buffer = thread_log_state.spare_buffer;
    if (text.capacity() <= LogBatch::KEEP_BUFFER && text.capacity() > spare_buffer.capacity())
        spare_buffer.swap(text);
    else if (text.capacity() > LogBatch::KEEP_BUFFER)
        std::string().swap(text);
}
}  // namespace

LogBatch::LogBatch() : outermost_(active_batch == nullptr) {
    if (outermost_) active_batch = this;
}

LogBatch::~LogBatch() {
    if (!outermost_) return;
    active_batch = nullptr;
    for (auto& [handler, text] : pending_) {
        handler->write_text(text);
        keep_buffer(text);
    }
}

void LogBatch::write_now() {
    for (auto& [handler, text] : pending_) {
        handler->write_text(text);
        text.clear();
    }
}

LogBatch* LogBatch::active() { return active_batch; }

std::string* LogBatch::pending_for(TaskLogHandler& handler) {
    for (auto& [held, text] : pending_)
        if (held.get() == &handler) return &text;
    auto self = handler.weak_from_this().lock();
    if (!self) return nullptr;
    std::string text;
    if (!thread_log_state_gone) text.swap(thread_log_state.spare_buffer);
    return &pending_.emplace_back(std::move(self), std::move(text)).second;
}

void LogBatch::write_pending(const TaskLogHandler& handler) {
    for (auto& [held, text] : pending_) {
        if (held.get() != &handler) continue;
        held->write_text(text);
        text.clear();
        if (text.capacity() > KEEP_BUFFER) std::string().swap(text);
    }
}

// ---- file handler ----

TaskLogHandler::TaskLogHandler(const std::string& path)
    : path_(path), fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)) {
    if (!fd_.valid()) throw OSError(List{Value(errno), Value(std::strerror(errno)), Value(path)});
}

TaskLogHandler::~TaskLogHandler() { close(); }

void TaskLogHandler::close() {
    if (LogBatch* batch = LogBatch::active()) batch->write_pending(*this);
    std::lock_guard lock(mutex_);
    fd_.close();
}

std::string TaskLogHandler::format(const LogRecord& record) {
    std::string out;
    append_line(out, LogEvent{record.logger_name, record.level, record.time,
                              [&record](std::string& text) { text += record.message; }});
    return out;
}

void TaskLogHandler::append_line(std::string& out, const LogEvent& event) {
    // Records come many a second, mostly from one logger at one level: the
    // date and time to the second, and the text between the milliseconds
    // and the message, are each made once and reused while they hold.
    // Made only for a record logged after the thread's state is gone.
    std::optional<KeptText> made_now;
    KeptText& kept = thread_log_state_gone ? made_now.emplace() : thread_log_state.line_parts;
    int64_t micros = event.time.micros % 1000000;
    if (micros < 0) micros += 1000000;
    const int64_t second = event.time.micros - micros;
    if (second != kept.second) {
        kept.stamp = format_datetime(event.time, "%Y-%m-%d %H:%M:%S");
        kept.second = second;
    }
    if (kept.middle.empty() || kept.level != event.level || kept.logger_name != event.logger_name) {
        kept.logger_name = event.logger_name;
        kept.level = event.level;
        kept.middle = " - " + kept.logger_name + " - " + std::string(level_name(event.level)) + " - ";
    }
    const auto millis = static_cast<int>(micros / 1000);
    const char after_stamp[] = {',', static_cast<char>('0' + millis / 100), static_cast<char>('0' + millis / 10 % 10),
                                static_cast<char>('0' + millis % 10)};
    out += kept.stamp;
    out.append(after_stamp, sizeof after_stamp);
    out += kept.middle;
    event.message(out);
    out += '\n';
}

void TaskLogHandler::emit(const LogRecord& record) {
    emit(LogEvent{record.logger_name, record.level, record.time,
                  [&record](std::string& text) { text += record.message; }});
}

void TaskLogHandler::emit(const LogEvent& event) {
    if (LogBatch* batch = LogBatch::active()) {
        if (std::string* pending = batch->pending_for(*this)) {
            append_line(*pending, event);
            if (pending->size() >= LogBatch::WRITE_AT) batch->write_pending(*this);
            return;
        }
    }
    std::optional<std::string> made_now;
    std::string& line = thread_log_state_gone ? made_now.emplace() : thread_log_state.unbatched_line;
    line.clear();
    append_line(line, event);
    write_text(line);
    if (line.capacity() > LogBatch::KEEP_BUFFER) std::string().swap(line);
}

void TaskLogHandler::write_text(std::string_view text) {
    if (text.empty()) return;
    std::lock_guard lock(mutex_);
    if (!fd_.valid()) return;
    // A record cut short before (a full disk) is ended first, in the same
    // write, so that the next record starts its own line.
    std::string after_cut;
    if (line_cut_) {
        after_cut.reserve(text.size() + 1);
        after_cut += '\n';
        after_cut += text;
        text = after_cut;
    }
    // A regular file takes an O_APPEND write whole unless it is full;
    // write_all only guards against signals and short writes. A failure is
    // dropped: a log that cannot be written must not fail the request.
    size_t written = write_all(fd_.get(), text);
    if (written > 0) line_cut_ = text[written - 1] != '\n';
}

// ---- loggers ----

void Logger::set_level(LogLevel level) { level_ = level; }

LogLevel Logger::level() const { return level_; }

LogLevel Logger::effective_level() const {
    for (const Logger* l = this; l; l = l->parent_) {
        const LogLevel own = l->level_;
        if (own != LogLevel::NotSet) return own;
    }
    return LogLevel::NotSet;
}

bool Logger::is_enabled_for(LogLevel level) const { return level >= effective_level(); }

void Logger::set_propagate(bool on) {
    std::lock_guard lock(tree_mutex());
    propagate_ = on;
    tree_changed();
}

bool Logger::propagate() const { return propagate_; }

void Logger::add_handler(std::shared_ptr<LogHandler> handler) {
    std::lock_guard lock(tree_mutex());
    if (std::find(handlers_.begin(), handlers_.end(), handler) == handlers_.end()) {
        handlers_.push_back(std::move(handler));
        tree_changed();
    }
}

void Logger::remove_handler(const std::shared_ptr<LogHandler>& handler) {
    std::lock_guard lock(tree_mutex());
    if (std::erase(handlers_, handler) != 0) tree_changed();
}

std::vector<std::shared_ptr<LogHandler>> Logger::handlers() const {
    std::lock_guard lock(tree_mutex());
    return handlers_;
}

void Logger::log(LogLevel level, std::string_view message) {
    log_with(level, [message](std::string& out) { out += message; });
}

template <class Out>
void Logger::append_handlers(Out& out) const {
    std::lock_guard lock(tree_mutex());
    for (const Logger* l = this; l; l = l->parent_) {
        out.insert(out.end(), l->handlers_.begin(), l->handlers_.end());
        if (!l->propagate_) break;
    }
}

void Logger::log_with(LogLevel level, MessageWriter message) {
    if (!is_enabled_for(level)) return;
    // A record logged while a handler of this thread writes another (a
    // handler that logs) gets its own copy of the list: the thread's kept
    // lists must not change while they are being walked.
    if (thread_log_state_gone || thread_log_state.emitting) {
        HandlerList targets;
        append_handlers(targets);
        const LogEvent event{name_, level, get_time(), message};
        for (const auto& h : targets) h->handle(event);
        return;
    }
    ThreadLogState& state = thread_log_state;
    Route* route = nullptr;
    const uint64_t version = tree_version.load(std::memory_order_acquire);
    for (Route& kept : state.routes) {
        if (kept.logger == this && kept.version == version) {
            route = &kept;
            break;
        }
    }
    if (!route) {
        route = &state.routes[state.next_route];
        state.next_route = (state.next_route + 1) % ThreadLogState::KEPT_ROUTES;
        // Claimed only once whole: a list cut short by a failure is never used.
        route->logger = nullptr;
        route->handlers.clear();
        append_handlers(route->handlers);
        route->logger = this;
        route->version = version;
    }
    if (route->handlers.empty()) return;
    const LogEvent event{name_, level, get_time(), message};
    state.emitting = true;
    struct Done {
        bool& emitting;
        ~Done() { emitting = false; }
    } done{state.emitting};
    for (const auto& h : route->handlers) h->handle(event);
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
