#pragma once

// What the program knows of the image classifier's model file before it has
// it: names, exact size, digest and where the download comes from. The values
// are fixed in the build; tests hand in their own through the constructors
// that take pins, never through the environment or a file a person can edit.

#include <cstdint>
#include <string>

namespace omba::local {

/// The decider model setting that selects the image classifier alone.
inline constexpr const char* kClassifierModelId = "zureduzirad-ed-a1";
inline constexpr const char* kModelFileName = "zureduzirad-ed-a1.onnx";
inline constexpr const char* kRecoveryFileName = "zureduzirad-ed-a1.recovery";

struct ClassifierPins {
    uint64_t size = 13'137'569;
    std::string digest;           ///< SHA-256 of the whole file, 64 lower-case hex digits
    std::string url;              ///< the pinned https address of the file on the model hub
    std::string ca_file;          ///< PEM certificate authorities to trust for it; empty: the system's
    int64_t timeout_ms = 120'000; ///< the whole download

    /// The release's pins.
    static const ClassifierPins& built_in();
};

} // namespace omba::local
