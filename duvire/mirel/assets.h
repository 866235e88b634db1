#pragma once

// The on-device text decision model's packages: which files each one is made
// of, their exact sizes and digests, where the model hub keeps them, and the
// checks every load repeats. The values are fixed in the build; tests build
// their own packages and hubs through the constructors, never through the
// environment or a file a person can edit.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace omba::mirel::assets {

class ProgressSink;

/// Where the packages are downloaded from.
struct Hub {
    std::string address;            ///< "https://…", no final "/"
    std::string organisation;       ///< the maker's organisation on the hub
    std::string ca_file;            ///< PEM certificate authorities to trust; empty: the system's
    int64_t timeout_ms = 7'200'000; ///< one file's whole request

    static const Hub& built_in();
};

struct Asset {
    std::string name;   ///< the file name inside the package folder
    std::string digest; ///< SHA-256, 64 lower-case hex digits
    uint64_t size = 0;  ///< exact, in bytes

    /// The file at `path` (a regular file, not a link) has exactly this size
    /// and digest. Any failure gives "Model verification failed. Resume the
    /// download in Settings → Decision model.".
    [[nodiscard]] Status verify(const std::filesystem::path& path) const;
};

struct Package {
    std::string id;       ///< the model id, also the package folder's name
    std::string revision; ///< the hub revision, 40 lower-case hex digits
    std::string size;     ///< the size word of the download path ("0.8B")
    /// "tokenizer.json", "decision-q8-mlp.onnx", "decision-q8-mlp.onnx.data", "embedding.data".
    std::array<Asset, 4> assets;
    uint32_t hidden = 0; ///< the model's hidden width
    Hub hub = Hub::built_in();

    /// The sum of the four sizes.
    uint64_t total() const;
    /// The download address of one of the package's files.
    std::string url(const Asset& asset) const;

    /// The package folder `dir`/`id` when it is a real folder and all four
    /// files verify; otherwise the first failure.
    [[nodiscard]] Result<std::filesystem::path> verify(const std::filesystem::path& dir) const;
    /// Downloads what is missing or damaged into `dir`/`id`, resuming partial
    /// files, and reports progress to `sink`. Stops at the first failing file;
    /// the ones before it stay installed.
    [[nodiscard]] Status install(const std::filesystem::path& dir, ProgressSink& sink) const;
};

/// The package of a model id, compared byte for byte; "Choose a supported
/// on-device model." for any other text.
[[nodiscard]] Result<Package> package(std::string_view id);

/// Told how far an install has come, in bytes over all four files.
class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    virtual void report(uint64_t done, uint64_t total) = 0;
};

} // namespace omba::mirel::assets
