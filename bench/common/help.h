#pragma once

// Every benchmark program answers --help (or -h) with what it measures and
// starts nothing then: some start servers or write large files.

#include <cstdio>
#include <string_view>

namespace omba::bench {

/// True when the arguments ask for help; `what` has been printed then.
inline bool answered_help(int argc, char** argv, const char* what) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::printf("usage: %s\n%s\n", argc > 0 ? argv[0] : "bench", what);
            return true;
        }
    }
    return false;
}

} // namespace omba::bench
