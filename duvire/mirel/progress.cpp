#include "duvire/mirel/progress.h"

namespace omba::mirel::assets {

json::Value progress_payload(std::string_view model, uint64_t done, uint64_t total) {
    json::Object payload;
    payload.set("done", json::Value(static_cast<unsigned long long>(done)));
    payload.set("model", json::Value(model));
    payload.set("total", json::Value(static_cast<unsigned long long>(total)));
    return payload;
}

} // namespace omba::mirel::assets
