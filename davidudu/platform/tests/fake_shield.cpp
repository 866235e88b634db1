// Stands in for "omba-davidudu shield --text … --pidfile …" in tests: writes its
// pid, then waits for SIGTERM (and gives up after a minute so no test leaks it).

#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    std::string pid_file;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--pidfile") == 0)
            pid_file = argv[i + 1];
    sigset_t wanted;
    sigemptyset(&wanted);
    sigaddset(&wanted, SIGTERM);
    sigprocmask(SIG_BLOCK, &wanted, nullptr);
    if (!pid_file.empty()) {
        std::string tmp = pid_file + ".part";
        if (FILE* f = std::fopen(tmp.c_str(), "w")) {
            std::fprintf(f, "%d\n", static_cast<int>(getpid()));
            std::fclose(f);
            std::rename(tmp.c_str(), pid_file.c_str());
        }
    }
    timespec limit{60, 0};
    return sigtimedwait(&wanted, nullptr, &limit) == SIGTERM ? 0 : 1;
}
