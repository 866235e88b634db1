#include "base/thread/thread.h"

#include <pthread.h>

#include <cstdio>

namespace omba::thread {

namespace {

// Linux allows 16 bytes including the terminating zero.
constexpr std::size_t os_name_limit = 15;

thread_local std::string t_name; // the calling thread's full name
std::atomic<EscapePrelude> g_prelude{nullptr}; // run first when an exception escapes

void report_to_stderr(const std::string& thread_name, const std::string& what) {
    std::fprintf(stderr, "omba: thread %s stopped by an exception: %s\n", thread_name.c_str(), what.c_str());
    std::fflush(stderr);
}

} // namespace

std::string os_thread_name(std::string_view name) {
    return std::string(name.substr(0, os_name_limit));
}

void name_current_thread(std::string name) {
    // The OS name is only for tools like top and gdb; a refusal changes nothing we rely on.
    (void)pthread_setname_np(pthread_self(), os_thread_name(name).c_str());
    t_name = std::move(name);
}

const std::string& current_name() {
    return t_name;
}

void set_escape_prelude(EscapePrelude prelude) {
    g_prelude.store(prelude);
}

void run_escape_prelude() noexcept {
    if (EscapePrelude prelude = g_prelude.load())
        prelude();
}

namespace detail {

void run_entry(const std::string& name, const EscapeHandler& on_escape, const std::function<void()>& body) {
    name_current_thread(name);
    std::string what;
    try {
        body();
        return;
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
        what = "unknown exception";
    }
    run_escape_prelude();
    // The handler runs outside the catch so that one it throws itself cannot
    // end the program through the thread's edge either.
    try {
        if (on_escape)
            on_escape(name, what);
        else
            report_to_stderr(name, what);
    } catch (...) {
        report_to_stderr(name, what);
    }
}

} // namespace detail

} // namespace omba::thread
