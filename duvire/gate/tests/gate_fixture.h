#pragma once

// A gate on a temporary folder with a settings store, an in-memory credential
// store and a clock the test moves.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "access/password_record.h"
#include "access/sentence.h"
#include "base/io/files.h"
#include "base/time/clock.h"
#include "duvire/config/config_store.h"
#include "duvire/config/credential_store.h"
#include "duvire/gate/local_gate.h"

namespace omba::gate::testing {

inline const access::PasswordRecord& password_record() {
    static const access::PasswordRecord record = must(access::make_record("hunter2"));
    return record;
}

inline const access::PasswordRecord& sentence_record() {
    static const access::PasswordRecord record =
        must(access::make_record(access::normalize_sentence("I choose to keep going")));
    return record;
}

// 2024-03-04T09:30Z, a Monday.
inline constexpr std::int64_t kStart = 1709544600000;
inline constexpr std::int64_t kMin = 60000;

class GateFixture {
public:
    GateFixture() : clock(kStart) {
        std::string pattern = (std::filesystem::temp_directory_path() / "omba-gate-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        folder = pattern;
        credentials = std::make_shared<config::MemoryCredentialStore>();
        store = std::make_shared<config::ConfigStore>(folder / "duvire.json", credentials);
    }
    ~GateFixture() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    GateFixture(const GateFixture&) = delete;
    GateFixture& operator=(const GateFixture&) = delete;

    /// Saves the settings after `edit`.
    void settings(const std::function<void(config::DuvireConfig&)>& edit) {
        config::DuvireConfig config = store->load();
        edit(config);
        must(store->save(config));
    }

    /// Set up with the password method.
    void guard_with_password() {
        settings([](config::DuvireConfig& c) {
            c.setup_complete = true;
            c.password = password_record();
        });
    }

    LocalGate& gate() {
        if (!m_gate)
            m_gate = LocalGate::open(gate_path(), store, credentials, clock, zone);
        return *m_gate;
    }
    void reopen() { m_gate.reset(); }

    std::filesystem::path gate_path() const { return folder / "gate.json"; }
    std::string gate_text() const { return must(io::read_file(gate_path(), 1 << 20)); }

    std::filesystem::path folder;
    ManualClock clock;
    access::FixedZone zone{0};
    std::shared_ptr<config::MemoryCredentialStore> credentials;
    std::shared_ptr<config::ConfigStore> store;

private:
    std::unique_ptr<LocalGate> m_gate;
};

} // namespace omba::gate::testing
