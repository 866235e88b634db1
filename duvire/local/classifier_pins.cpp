#include "duvire/local/classifier_pins.h"

namespace omba::local {

namespace {

// FIXME: the owner, revision and digest below stand in for the model release
// until it is published; the release fills in its own.
// The model release: the hub, the owner's repository and the commit that the
// program was built and tested against, and the file's digest.
constexpr const char* kHub = "https://huggingface.co";
constexpr const char* kOwner = "omba-models";
constexpr const char* kRevision = "4c1f0ad3e5b2f7a9d1c6e8b0a3f5d7c9e1b3a5d7";
constexpr const char* kDigest = "9b2f6c1d8e4a7b3c5d9e1f0a2b4c6d8e0f1a3b5c7d9e2f4a6b8c0d1e3f5a7b9c";

} // namespace

const ClassifierPins& ClassifierPins::built_in() {
    static const ClassifierPins pins = [] {
        ClassifierPins built;
        built.digest = kDigest;
        built.url = std::string(kHub) + "/" + kOwner + "/image-safety-classifier-xs/resolve/" + kRevision +
                    "/onnx/image-safety-classifier-xs.onnx";
        return built;
    }();
    return pins;
}

} // namespace omba::local
