// omba-davidudu: the root daemon and its own command-line tool.

#include <string>
#include <vector>

#include "davidudu/daemon/verbs.h"
#include "davidudu/dns/process_memory.h"

int main(int argc, char** argv) {
    // Before any thread starts, so every thread the daemon runs shares them.
    (void)omba::dns::limit_malloc_arenas();
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::string verb = "status";
    if (!arguments.empty()) {
        verb = arguments.front();
        arguments.erase(arguments.begin());
    }
    return omba::davidudu::daemon::run_verb(verb, arguments);
}
