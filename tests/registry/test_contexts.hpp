// Small element kinds that stand for contexts on the client stacks; each
// shows its own class name as its display text.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "server/registry/clients_tree.hpp"

namespace {

using namespace ledgra;

#define LEDGRA_TEST_CTX(Name)                                                  \
    class Name : public LedgraNode {                                           \
        LEDGRA_NODE_KIND(Name)                                                 \
    };                                                                         \
    LEDGRA_DEFINE_NODE_KIND(Name, "zorvat.ledgra.tests", LedgraNode)

LEDGRA_TEST_CTX(Suite)
LEDGRA_TEST_CTX(Job)
LEDGRA_TEST_CTX(Script)
LEDGRA_TEST_CTX(Case)

#undef LEDGRA_TEST_CTX

// Runs `fn` and returns what it wrote on standard output.
template <class Fn>
std::string stdout_of(Fn&& fn) {
    testing::internal::CaptureStdout();
    try {
        fn();
    } catch (...) {
        testing::internal::GetCapturedStdout();
        throw;
    }
    return testing::internal::GetCapturedStdout();
}

}  // namespace
