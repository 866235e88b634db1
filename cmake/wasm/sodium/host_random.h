/* The random source libsodium uses in the WebAssembly build (host_random.c). */
#include "randombytes.h"
extern randombytes_implementation omba_host_randombytes;
