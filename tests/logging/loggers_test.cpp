/*
 * Checks how loggers are found by dotted name, how they inherit levels, and how a record travels
 * from its logger to the handlers there and on its ancestors. A name gives the same logger on each
 * lookup, so state set in one test could reach another. The tests therefore work on names with
 * their own prefix, and list the loggers whose levels or handlers they set in a SavedLoggers.
 * In-memory handlers collect what arrives, so both missing and doubled records show up.
 */
#include <gtest/gtest.h>

#include "memory_handler.hpp"
#include "platform/logging.hpp"

namespace ledgra {
namespace {

using platform::get_logger;
using platform::LogLevel;
using testing::MemoryHandler;
using testing::SavedLoggers;

TEST(Loggers, SameNameSameLoggerAndDottedParents) {
    auto& server = get_logger("zorvat.ledgra.ledgrad");
    EXPECT_EQ(&server, &get_logger("zorvat.ledgra.ledgrad"));
    ASSERT_NE(server.parent(), nullptr);
    EXPECT_EQ(server.parent(), &get_logger("zorvat.ledgra"));
    EXPECT_EQ(server.parent()->parent(), &get_logger("zorvat"));
    // The chain of parents ends at the logger looked up without a name, which has no parent
    // itself.
    EXPECT_EQ(get_logger("zorvat").parent(), &get_logger());
    EXPECT_EQ(get_logger().parent(), nullptr);
    // An ancestor made after its child is still the child's parent.
    auto& late_child = get_logger("t1.a.b");
    EXPECT_EQ(late_child.parent(), &get_logger("t1.a"));
}

TEST(Loggers, EffectiveLevelComesFromNearestSetAncestor) {
    SavedLoggers saved{"t2.pkg", "t2.pkg.mod"};
    auto& child = get_logger("t2.pkg.mod");
    EXPECT_EQ(child.effective_level(), LogLevel::Warning);  // the root's
    EXPECT_FALSE(child.is_enabled_for(LogLevel::Debug));
    get_logger("t2.pkg").set_level(LogLevel::Debug);
    // The child has no level of its own yet, so it follows the change on its ancestor at once. Its
    // own Error level then takes over, shutting out Warning but letting Critical through.
    EXPECT_EQ(child.effective_level(), LogLevel::Debug);
    child.set_level(LogLevel::Error);
    EXPECT_FALSE(child.is_enabled_for(LogLevel::Warning));
    EXPECT_TRUE(child.is_enabled_for(LogLevel::Critical));
}

TEST(Loggers, RecordsPropagateUntilALoggerStopsThem) {
    SavedLoggers saved{"t3", "t3.pkg"};
    auto top = std::make_shared<MemoryHandler>();
    auto mid = std::make_shared<MemoryHandler>();
    get_logger("t3").add_handler(top);
    get_logger("t3.pkg").add_handler(mid);
    get_logger("t3.pkg").set_level(LogLevel::Debug);
    auto& leaf = get_logger("t3.pkg.mod");

    // The leaf has neither level nor handlers and takes Debug from t3.pkg. The record also reaches
    // the handler on t3, although no level was set there: an ancestor's level does not filter
    // records passed up to it.
    leaf.debug("one");
    EXPECT_EQ(mid->messages(), std::vector<std::string>{"one"});
    EXPECT_EQ(top->messages(), std::vector<std::string>{"one"});
    EXPECT_EQ(mid->records[0].logger_name, "t3.pkg.mod");
    EXPECT_EQ(mid->records[0].level, LogLevel::Debug);

    // Stops records above this logger, not at it: mid grows to two messages while top stays at
    // one.
    get_logger("t3.pkg").set_propagate(false);
    leaf.info("two");
    EXPECT_EQ(mid->messages().size(), 2u);
    EXPECT_EQ(top->messages().size(), 1u);

    get_logger("t3.pkg").remove_handler(mid);
    leaf.info("three");
    EXPECT_EQ(mid->messages().size(), 2u);
}

TEST(Loggers, HandlerLevelFiltersAndDuplicatesAreKeptOnce) {
    SavedLoggers saved{"t4"};
    auto h = std::make_shared<MemoryHandler>();
    // A second filter after the logger's own: the logger lets both records through, and the
    // handler drops the Debug one.
    h->level = LogLevel::Warning;
    auto& l = get_logger("t4");
    l.set_level(LogLevel::Debug);
    l.add_handler(h);
    // Adding the same handler again must change nothing, or "loud" would arrive twice.
    l.add_handler(h);
    l.debug("quiet");
    l.error("loud");
    EXPECT_EQ(h->messages(), std::vector<std::string>{"loud"});
    EXPECT_EQ(l.handlers().size(), 1u);
}

TEST(Loggers, MessagesAreNeverPatterns) {
    SavedLoggers saved{"t5"};
    auto h = std::make_shared<MemoryHandler>();
    auto& l = get_logger("t5");
    l.set_level(LogLevel::Debug);
    l.add_handler(h);
    // Without arguments the text is kept untouched, braces included; with arguments, as in the
    // next call, each {} is filled in order.
    l.debug("100% {} %s {0}");
    l.debug("pid {} of {}", 42, "h1");
    EXPECT_EQ(h->messages(), (std::vector<std::string>{"100% {} %s {0}", "pid 42 of h1"}));
}

// A handler that logs in turn, through more loggers (with two handlers
// each) than a thread keeps the handler lists of: the record it handles
// still reaches the handler after it, and each record it logs reaches its
// own logger's handlers, once.
TEST(Loggers, AHandlerThatLogsInTurnLeavesTheRecordItHandlesWhole) {
    class Relay : public platform::LogHandler {
    protected:
        void emit(const platform::LogRecord& record) override {
            // The relay loggers are siblings of t6.source, not its children, so what is logged
            // here does not propagate back into this handler and recurse without end.
            for (int i = 0; i < 6; ++i) get_logger("t6.relay" + std::to_string(i)).info("relayed " + record.message);
        }
    };
    SavedLoggers saved{"t6.source", "t6.relay0", "t6.relay1", "t6.relay2", "t6.relay3", "t6.relay4", "t6.relay5"};
    auto& source = get_logger("t6.source");
    source.set_level(LogLevel::Debug);
    source.add_handler(std::make_shared<Relay>());
    auto after = std::make_shared<MemoryHandler>();
    // Added after the Relay, so it shows whether the source's delivery goes on properly once the
    // nested logging returns.
    source.add_handler(after);
    std::vector<std::shared_ptr<MemoryHandler>> relayed;
    for (int i = 0; i < 6; ++i) {
        auto& relay = get_logger("t6.relay" + std::to_string(i));
        relay.set_level(LogLevel::Debug);
        for (int j = 0; j < 2; ++j) {
            relayed.push_back(std::make_shared<MemoryHandler>());
            relay.add_handler(relayed.back());
        }
    }
    // Each source record causes six relayed ones, each going to two handlers, so 12 deliveries.
    // The second record repeats this after the thread has already been through all the loggers.
    source.debug("one");
    source.debug("two");
    EXPECT_EQ(after->messages(), (std::vector<std::string>{"one", "two"}));
    for (const auto& h : relayed) EXPECT_EQ(h->messages(), (std::vector<std::string>{"relayed one", "relayed two"}));
}

// A thread keeps the handlers of the loggers it logs through: a handler
// added afterwards, to the logger or to an ancestor, gets the records the
// thread logs from then on.
TEST(Loggers, AHandlerAddedAfterAThreadLoggedGetsItsNextRecords) {
    SavedLoggers saved{"t7", "t7.pkg"};
    auto& logger = get_logger("t7.pkg");
    logger.set_level(LogLevel::Debug);
    auto first = std::make_shared<MemoryHandler>();
    logger.add_handler(first);
    // Logging once before any handler is added matters: it makes the thread use its handler list,
    // so a stale list would show in the loop.
    logger.debug("before");
    const std::pair<const char*, platform::Logger*> places[] = {{"the logger", &logger}, {"its parent", &get_logger("t7")}};
    for (const auto& [where, place] : places) {
        auto added = std::make_shared<MemoryHandler>();
        place->add_handler(added);
        const std::string message = std::string("after a handler on ") + where;
        logger.debug(message);
        // Each round has a fresh handler, which must hold just that round's message; first must go
        // on receiving too.
        EXPECT_EQ(added->messages(), std::vector<std::string>{message}) << where;
        EXPECT_EQ(first->messages().back(), message) << where;
    }
}

TEST(Loggers, SetupLoggerLeavesThePackageLoggerUsable) {
    platform::setup_logger();
    // An exception from either call would fail the test, so a log path that cannot be expected to
    // exist must not throw.
    platform::setup_logger("/nonexistent/logs");
    EXPECT_EQ(get_logger("zorvat.ledgra").name(), "zorvat.ledgra");
}

}  // namespace
}  // namespace ledgra
