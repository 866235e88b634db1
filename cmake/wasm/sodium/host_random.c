/* libsodium's random source in the WebAssembly build: the host's
 * crypto.getRandomValues and nothing else. Without it the module stops with
 * a message; there is no weaker fallback. */
#include <emscripten.h>
#include <stdint.h>

#include "host_random.h"

EM_JS(void, omba_host_random_fill, (unsigned char *out, size_t size), {
    const source = globalThis.crypto;
    if (!source || typeof source.getRandomValues != "function")
        abort("no secure random source: crypto.getRandomValues is missing");
    for (let at = 0; at < size; at += 65536)
        source.getRandomValues(HEAPU8.subarray(out + at, out + Math.min(size, at + 65536)));
});

static const char *host_name(void) { return "host"; }

static uint32_t host_word(void) {
    uint32_t word = 0;
    omba_host_random_fill((unsigned char *) &word, sizeof word);
    return word;
}

static void host_fill(void *const out, const size_t size) { omba_host_random_fill((unsigned char *) out, size); }

randombytes_implementation omba_host_randombytes = {host_name, host_word, NULL, NULL, host_fill, NULL};
