// Request paths come from whatever the page (or anything else on loopback)
// sends. Arbitrary bytes must never crash the page server, and whatever it
// answers comes from the store: either a stored file byte for byte, or "not
// found" for the bridge's paths.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/shell/app_context.h"
#include "app/shell/page_server.h"
#include "base/text/utf8.h"
#include "fixture_front_end.h"

namespace {

using namespace omba;
using namespace omba::shell;

struct Served {
    AppContext context = must(build_app_context(fixture_front_end(), "https://a.test"));
    PageServer pages{context.assets, context.policy(), PageServerOptions{"/bridge/", [] { return 1u; }, {}}};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Served served;
    const std::string_view path(reinterpret_cast<const char*>(data), size);
    if (!text::is_valid_utf8(percent_decode_path(path)))
        std::abort();
    const PageResponse response = served.pages.resolve(path);
    if (response.status == 404)
        return 0;
    bool from_store = false;
    for (const AssetEntry& entry : served.context.assets.entries())
        if (served.context.assets.get(entry.key) == response.body)
            from_store = true;
    if (response.status != 200 || !from_store)
        std::abort();
    return 0;
}
