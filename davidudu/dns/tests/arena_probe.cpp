// Starts many threads that allocate at the same time and prints how many
// allocator arenas the process then has: "limited" caps them first, as the
// daemon does, "unlimited" leaves the allocator's own limit.
#include <malloc.h>

#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

#include "davidudu/dns/process_memory.h"

namespace {

constexpr int kThreads = 32;

// Arenas as the allocator reports them: one "<heap nr=" element each.
int arena_count() {
    char* text = nullptr;
    size_t size = 0;
    FILE* out = ::open_memstream(&text, &size);
    if (out == nullptr)
        return -1;
    const bool reported = ::malloc_info(0, out) == 0;
    std::fclose(out);
    int count = 0;
    for (std::string_view rest(text, reported ? size : 0);;) {
        size_t at = rest.find("<heap nr=");
        if (at == std::string_view::npos)
            break;
        ++count;
        rest.remove_prefix(at + 1);
    }
    std::free(text);
    return reported ? count : -1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 || (std::strcmp(argv[1], "limited") != 0 && std::strcmp(argv[1], "unlimited") != 0)) {
        std::fprintf(stderr, "usage: arena_probe limited|unlimited\n");
        return 2;
    }
    if (std::strcmp(argv[1], "limited") == 0 && !omba::dns::limit_malloc_arenas()) {
        std::fprintf(stderr, "the cap was refused\n");
        return 1;
    }
    // Every thread holds its block until all have allocated, so none hands
    // its arena on to the next.
    std::barrier all_allocated(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&all_allocated] {
            void* volatile block = std::malloc(1024);
            all_allocated.arrive_and_wait();
            std::free(block);
        });
    for (std::thread& thread : threads)
        thread.join();
    std::printf("%d\n", arena_count());
    return 0;
}
