// Hands over to the browser side of the benchmark (bench_web.mjs under
// node), with the page host and the web project it measures.

#include <unistd.h>

#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
    if (argc > 1) {
        std::fputs("usage: bench_web\nLoads the first screen from the embedded store and from web/dist as plain files,\n"
                   "interleaved in Chromium, and prints both times and their ratio.\n",
                   argc == 2 && argv[1] == std::string_view("--help") ? stdout : stderr);
        return argc == 2 && argv[1] == std::string_view("--help") ? 0 : 2;
    }
    ::execl(OMBA_NODE, OMBA_NODE, OMBA_BENCH_SCRIPT, OMBA_WEB_HOST, OMBA_WEB_DIR, static_cast<char*>(nullptr));
    std::perror("bench_web: node");
    return 1;
}
