#pragma once

// The short wait of the observer and key-tap start and stop: a thread's run
// loop appears moments after the thread starts.

#include <chrono>
#include <mutex>
#include <thread>

namespace omba::native {

/// Looks at `ready` up to 200 times, 5 ms apart (1 s), with `lock` released
/// between looks.
template <class Ready> void wait_briefly(std::unique_lock<std::mutex>& lock, Ready&& ready) {
    for (int i = 0; i < 200 && !ready(); ++i) {
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        lock.lock();
    }
}

} // namespace omba::native
