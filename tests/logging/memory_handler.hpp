// Test helper: a handler that keeps the messages it receives, attached to
// the package logger at debug level for the life of the fixture.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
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

class PackageLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& pkg = platform::get_logger("zorvat.ledgra");
        pkg.set_level(platform::LogLevel::Debug);
        pkg.set_propagate(false);
        pkg.add_handler(sink);
    }
    void TearDown() override {
        auto& pkg = platform::get_logger("zorvat.ledgra");
        pkg.remove_handler(sink);
        pkg.set_level(platform::LogLevel::NotSet);
        pkg.set_propagate(true);
    }
    std::shared_ptr<MemoryHandler> sink = std::make_shared<MemoryHandler>();
};

}  // namespace ledgra::testing
