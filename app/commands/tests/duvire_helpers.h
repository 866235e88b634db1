#pragma once

// What the command tests that run a Duvire share: a monitor sink that drops
// everything, and the crypto library started before the command workers.

#include <gtest/gtest.h>

#include <string_view>

#include "base/crypto/crypto.h"
#include "duvire/monitor/event_sink.h"

namespace omba::commands::testing {

class NoSink final : public monitor::EventSink {
public:
    void signal(const json::Value&) override {}
    void intervention(const json::Value&) override {}
    void status(const monitor::MonitorStatus&) override {}
};

/// The crypto library keeps a state per thread that it frees when the thread
/// ends, unless the library was torn down first. Starting it before the
/// command workers exist makes it the last to go at exit, after the workers.
class CryptoFirst final : public ::testing::Environment {
public:
    void SetUp() override { (void)crypto::hmac_sha256(std::string_view("key"), std::string_view("start")); }
};

} // namespace omba::commands::testing
