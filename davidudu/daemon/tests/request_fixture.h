#pragma once

// A Davidudu state loaded from a fresh state folder with the recording
// platform, and requests asked of it the way a connection asks them.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "access/password_record.h"
#include "base/io/files.h"
#include "base/io/tests/test_folder.h"
#include "base/json/json.h"
#include "davidudu/common/gate/gate.h"
#include "davidudu/daemon/requests.h"
#include "davidudu/daemon/state.h"
#include "davidudu/daemon/tests/fake_platform.h"

namespace omba::davidudu::daemon::testing {

inline constexpr int64_t kNow = 1700000000000;
inline constexpr std::string_view kPassword = "correct horse";

/// One record for every test: making one costs a memory-hard hash.
inline const access::PasswordRecord& password_record() {
    static const access::PasswordRecord record = must(access::make_record(kPassword));
    return record;
}

class RequestsTest : public ::testing::Test {
protected:
    RequestsTest() : paths(Paths::make(folder.path().string(), true)) {
        EXPECT_TRUE(paths.ensure_dirs().ok());
        auto owned = std::make_unique<FakePlatform>();
        fake = owned.get();
        ::testing::internal::CaptureStdout();
        state = DaviduduState::load(paths, std::move(owned), WatchdogTimings{}, kNow);
        ::testing::internal::GetCapturedStdout();
    }

    /// Asks one request; what it logged is kept in `logged`.
    wire::DaviduduToApp ask(wire::AppToDavidudu request, int64_t now_ms = kNow) {
        ::testing::internal::CaptureStdout();
        wire::DaviduduToApp reply = handle_request(state, std::move(request), now_ms);
        logged = ::testing::internal::GetCapturedStdout();
        return reply;
    }

    /// "code: message" of an error reply, "ok" of an ok reply, else the kind.
    static std::string outcome(const wire::DaviduduToApp& reply) {
        if (const auto* error = std::get_if<wire::reply::Error>(&reply))
            return error->code + ": " + error->message;
        return std::string(wire::kind_of(reply));
    }

    std::string file(std::string_view name) const { return must(io::read_file(paths.state_file(name), 1 << 20)); }
    bool exists(std::string_view name) const { return std::filesystem::exists(paths.state_file(name)); }
    GateFile saved_gate() const { return must(json::read_text<GateFile>(file("gate.json"))); }
    /// Removes a state file so that a test can tell whether a request wrote it.
    void forget(std::string_view name) { std::filesystem::remove(paths.state_file(name)); }

    /// A gate set up with the password method and nothing else.
    void configure_password_gate() {
        state.gate.configured = true;
        state.gate.password = password_record();
        state.gate.settings = access::AccessSettings{};
        state.save_gate(kNow);
    }

    /// A ticket this Davidudu minted for `action`.
    access::GateTicket ticket(std::string_view action, std::string_view method = "password",
                              int64_t now_ms = kNow) const {
        return gate::mint_ticket(state.gate.key_b64, action, method, now_ms);
    }

    io::testing::TestFolder folder;
    Paths paths;
    DaviduduState state;
    FakePlatform* fake = nullptr;
    std::string logged;
};

} // namespace omba::davidudu::daemon::testing
