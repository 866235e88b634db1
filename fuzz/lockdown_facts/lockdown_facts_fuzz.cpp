// A facts file is written by hand. Its reader must never crash, must accept
// everything the strict record reader accepts with the same result, and what
// it reads must write and read back unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json/json.h"
#include "davidudu/lockdown/command.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace omba;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    Result<platform::Facts> lenient = lockdown::parse_facts(input);
    Result<platform::Facts> strict = json::read_text<platform::Facts>(input);
    if (strict.ok() && (!lenient.ok() || *lenient != *strict))
        std::abort();
    if (lenient.ok()) {
        Result<platform::Facts> again = lockdown::parse_facts(json::to_text(*lenient));
        if (!again.ok() || *again != *lenient)
            std::abort();
    }
    return 0;
}
