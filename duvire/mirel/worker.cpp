#include "duvire/mirel/worker.h"

namespace omba::mirel {

namespace {

constexpr const char* kCouldNotCheck = "Omba could not check this page. Verify the model in Settings → Decision model.";

} // namespace

const TextModels& TextModels::built_in() {
    static const TextModels models{
        [](const std::filesystem::path&, const std::string&) -> Result<std::unique_ptr<Worker>> {
            return Error(kCouldNotCheck);
        },
        [](const std::filesystem::path&, const std::string&) -> Status { return Error(kCouldNotCheck); },
    };
    return models;
}

} // namespace omba::mirel
