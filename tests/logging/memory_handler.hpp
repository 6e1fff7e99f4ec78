// Test helpers: a handler that keeps the messages it receives, attached to
// the package logger at debug level for the life of the fixture; and the
// saved state of named loggers, put back when a test ends.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/logging.hpp"

namespace ledgra::testing {

class MemoryHandler : public platform::LogHandler {
public:
    std::vector<platform::LogRecord> records;
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& r : records) out.push_back(r.message);
        return out;
    }

protected:
    void emit(const platform::LogRecord& record) override { records.push_back(record); }
};

// The loggers are one registry for the whole process: a test that changes
// a logger's level, propagation or handlers holds one of these so that the
// next test (or the same test repeated) finds the logger as it was.
class SavedLoggers {
public:
    explicit SavedLoggers(std::initializer_list<std::string_view> names) {
        for (std::string_view name : names) {
            platform::Logger& logger = platform::get_logger(name);
            saved_.push_back({&logger, logger.level(), logger.propagate(), logger.handlers()});
        }
    }
    ~SavedLoggers() {
        for (const State& state : saved_) {
            for (const auto& handler : state.logger->handlers()) state.logger->remove_handler(handler);
            for (const auto& handler : state.handlers) state.logger->add_handler(handler);
            state.logger->set_level(state.level);
            state.logger->set_propagate(state.propagate);
        }
    }
    SavedLoggers(const SavedLoggers&) = delete;
    SavedLoggers& operator=(const SavedLoggers&) = delete;

private:
    struct State {
        platform::Logger* logger;
        platform::LogLevel level;
        bool propagate;
        std::vector<std::shared_ptr<platform::LogHandler>> handlers;
    };
    std::vector<State> saved_;
};

class PackageLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& pkg = platform::get_logger("zorvat.ledgra");
        pkg.set_level(platform::LogLevel::Debug);
        pkg.set_propagate(false);
        pkg.add_handler(sink);
    }
    SavedLoggers saved_{"zorvat.ledgra"};
    std::shared_ptr<MemoryHandler> sink = std::make_shared<MemoryHandler>();
};

}  // namespace ledgra::testing
