#pragma once

#include "base/result.h"

#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace omba::thread {

/// Told, on the failing thread, about an exception that escaped a thread's
/// entry: the thread's full name and the exception's text ("unknown exception"
/// for one that is not a `std::exception`).
using EscapeHandler = std::function<void(const std::string& thread_name, const std::string& what)>;

/// A process-wide step run first, on the failing thread, whenever an
/// exception escapes a named thread's entry: before its handler or report.
/// It must not throw and needs no lock.
using EscapePrelude = void (*)() noexcept;

/// Sets the prelude (none: nothing runs first). For the program's start-up.
void set_escape_prelude(EscapePrelude prelude);

/// Runs the prelude now, if one is set; for the program's own last-resort
/// handlers (the terminate handler).
void run_escape_prelude() noexcept;

/// The name the operating system is given: the first 15 bytes (its limit).
std::string os_thread_name(std::string_view name);

/// Names the calling thread: the full name for `current_name`, the first 15
/// bytes for the operating system.
void name_current_thread(std::string name);

/// The calling thread's full name; empty for a thread that was never named.
const std::string& current_name();

namespace detail {
void run_entry(const std::string& name, const EscapeHandler& on_escape, const std::function<void()>& body);
}

/// Starts a thread named `name` (see `name_current_thread`) that runs `entry`.
/// An exception escaping `entry` is caught and passed to `on_escape` (by
/// default a line on standard error) instead of ending the program. Fails
/// with "could not start thread {name}: {reason}" when the system refuses.
template <class Entry>
[[nodiscard]] Result<std::thread> spawn(std::string name, Entry&& entry, EscapeHandler on_escape = {}) {
    std::string label = name;
    try {
        return std::thread(
            [name = std::move(name), entry = std::forward<Entry>(entry), on_escape = std::move(on_escape)]() mutable {
                detail::run_entry(name, on_escape, [&entry] { entry(); });
            });
    } catch (const std::exception& e) {
        return Error("could not start thread " + label + ": " + e.what());
    }
}

/// A value behind a mutex that remembers whether a holder left by an
/// exception (the lock is then "poisoned"). The value stays reachable; the
/// holder decides what a poisoned value is worth.
template <class T> class Poisonable {
public:
    template <class... Args> explicit Poisonable(Args&&... args) : m_value(std::forward<Args>(args)...) {}
    Poisonable(const Poisonable&) = delete;
    Poisonable& operator=(const Poisonable&) = delete;

    /// Holds the lock for its scope; poisons it when that scope unwinds by an exception.
    class Lock {
    public:
        explicit Lock(Poisonable& owner)
            : m_owner(owner), m_lock(owner.m_mutex), m_exceptions_at_entry(std::uncaught_exceptions()),
              m_poisoned(owner.m_poisoned.load()) {}
        ~Lock() {
            if (std::uncaught_exceptions() > m_exceptions_at_entry)
                m_owner.m_poisoned.store(true);
        }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

        /// True when the lock was already poisoned when this holder took it.
        bool poisoned() const { return m_poisoned; }
        T& operator*() { return m_owner.m_value; }
        T* operator->() { return &m_owner.m_value; }

    private:
        Poisonable& m_owner;                // the guarded value's home
        std::lock_guard<std::mutex> m_lock; // held for this handle's life
        int m_exceptions_at_entry;          // exceptions in flight when the lock was taken
        bool m_poisoned;                    // poisoning seen at entry
    };

    Lock lock() { return Lock(*this); }
    bool is_poisoned() const { return m_poisoned.load(); }
    void clear_poison() { m_poisoned.store(false); }

private:
    std::mutex m_mutex;
    std::atomic<bool> m_poisoned{false}; // set by a holder that unwound
    T m_value;                           // guarded by m_mutex
};

/// A value that can only be reached under its lock.
template <class T> class Guarded {
public:
    template <class... Args> explicit Guarded(Args&&... args) : m_value(std::forward<Args>(args)...) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    /// Holds the lock for its scope.
    template <class Owner, class Value> class BasicLocked {
    public:
        explicit BasicLocked(Owner& owner) : m_lock(owner.m_mutex), m_value(owner.m_value) {}
        BasicLocked(const BasicLocked&) = delete;
        BasicLocked& operator=(const BasicLocked&) = delete;
        Value& operator*() const { return m_value; }
        Value* operator->() const { return &m_value; }

    private:
        std::lock_guard<std::mutex> m_lock; // held for this handle's life
        Value& m_value;                     // the guarded value
    };
    using Locked = BasicLocked<Guarded, T>;
    using ConstLocked = BasicLocked<const Guarded, const T>;

    Locked lock() { return Locked(*this); }
    ConstLocked lock() const { return ConstLocked(*this); }

    /// Runs `f` on the value under the lock and returns what `f` returns.
    template <class F> decltype(auto) with_locked(F&& f) {
        Locked locked(*this);
        return std::forward<F>(f)(*locked);
    }
    template <class F> decltype(auto) with_locked(F&& f) const {
        ConstLocked locked(*this);
        return std::forward<F>(f)(*locked);
    }

private:
    mutable std::mutex m_mutex;
    T m_value; // guarded by m_mutex
};

} // namespace omba::thread
