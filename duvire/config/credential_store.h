#pragma once

// The platform's credential store (the login keychain on macOS): where the
// settings' secrets live instead of the settings file. One item per secret,
// named by an account word.

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/thread/thread.h"

namespace omba::config {

/// Items of the settings' three secrets.
inline constexpr std::string_view kDeciderKeyItem = "decider.api_key";
inline constexpr std::string_view kLlmKeyItem = "llm.api_key";
inline constexpr std::string_view kSeatTokenItem = "seat.device_token";

/// Error texts name the item and the reason, never the secret.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    /// The item's secret; none when the item does not exist; an error when
    /// the store cannot be read.
    [[nodiscard]] virtual Result<std::optional<std::string>> get(std::string_view account) = 0;
    /// Creates or replaces the item.
    [[nodiscard]] virtual Status put(std::string_view account, std::string_view secret) = 0;
    /// Removing an item that does not exist is success.
    [[nodiscard]] virtual Status remove(std::string_view account) = 0;
};

/// An in-memory store for tests, which can be told to refuse each operation.
class MemoryCredentialStore final : public CredentialStore {
public:
    Result<std::optional<std::string>> get(std::string_view account) override;
    Status put(std::string_view account, std::string_view secret) override;
    Status remove(std::string_view account) override;

    /// Makes the operation fail with `text` from now on; an empty text lets it work again.
    void fail_get(std::string text) { set(m_fail_get, std::move(text)); }
    void fail_put(std::string text) { set(m_fail_put, std::move(text)); }
    void fail_remove(std::string text) { set(m_fail_remove, std::move(text)); }

    /// A copy of every item, by account.
    std::map<std::string, std::string> items() const;
    /// Calls of put and remove so far, failed ones included.
    int writes() const { return m_writes.load(); }

private:
    void set(thread::Guarded<std::string>& slot, std::string text) { *slot.lock() = std::move(text); }

    thread::Guarded<std::map<std::string, std::string, std::less<>>> m_items; // the items
    thread::Guarded<std::string> m_fail_get;    // refusal text of get, "" when it works
    thread::Guarded<std::string> m_fail_put;    // refusal text of put
    thread::Guarded<std::string> m_fail_remove; // refusal text of remove
    std::atomic<int> m_writes{0};               // put and remove calls
};

} // namespace omba::config
