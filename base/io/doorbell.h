#pragma once

// A bell a thread waits on next to its sockets or its clock: rung, it wakes
// every poll on it until it is cleared. A stop or a request for work rung
// this way lets the threads that serve it sleep in one wait instead of
// looking at flags now and then.

#include <cstdint>
#include <span>

#include "base/io/fd.h"

namespace omba::io {

class Doorbell {
public:
    /// Not valid when the system gives no event descriptor; ringing it then
    /// does nothing and waiters must look at their flags on their own.
    Doorbell();
    /// A bell without a descriptor, as the system leaves one it has none for.
    struct Broken {};
    explicit Doorbell(Broken) {}
    Doorbell(const Doorbell&) = delete;
    Doorbell& operator=(const Doorbell&) = delete;

    bool valid() const { return static_cast<bool>(m_fd); }
    /// Safe in a signal handler: one write, errno kept.
    void ring() const;
    /// Takes the rings so far: the bell is quiet until it is rung again. A
    /// waiter clears it before it reads what the ring was about, so a ring
    /// that comes after the clear is never lost.
    void clear() const;
    /// Rung and not cleared since.
    bool rung() const;
    /// Readable while rung, for a poll beside other descriptors.
    int fd() const { return m_fd.get(); }

private:
    Fd m_fd;
};

/// The bells a wait ends on; absent ones (null) are skipped.
using Bells = std::span<const Doorbell* const>;

/// Waits until one of `bells` rings or `timeout_ms` passes (-1: no end), as
/// poll answers: above 0 when one rang, 0 when the time passed, below 0 with
/// errno set when the wait failed or a signal cut it short (EINTR).
int wait_for_bells(Bells bells, int timeout_ms);

} // namespace omba::io
