#include "duvire/mirel/assets.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "base/io/fd.h"
#include "duvire/mirel/file_digest.h"

namespace omba::mirel::assets {

namespace {

constexpr const char* kVerificationFailed =
    "Model verification failed. Resume the download in Settings → Decision model.";

// FIXME: the organisation, revisions and digests below stand in for the model
// release until it is published; the release fills in its own.
constexpr const char* kHubAddress = "https://huggingface.co";
constexpr const char* kOrganisation = "omba-models";

const Asset kTokenizer{"tokenizer.json", "3f1c9a7e5b2d8f4a6c0e1b3d5f7a9c2e4b6d8f0a1c3e5b7d9f2a4c6e8b0d1f3a",
                       19'989'325};

Package make(const char* id, const char* revision, const char* size, uint32_t hidden,
             std::array<std::pair<const char*, uint64_t>, 3> files) {
    Package package;
    package.id = id;
    package.revision = revision;
    package.size = size;
    package.hidden = hidden;
    package.assets = {kTokenizer, Asset{"decision-q8-mlp.onnx", files[0].first, files[0].second},
                      Asset{"decision-q8-mlp.onnx.data", files[1].first, files[1].second},
                      Asset{"embedding.data", files[2].first, files[2].second}};
    return package;
}

const std::array<Package, 3>& table() {
    static const std::array<Package, 3> packages = {
        make("mirel-1.5-0.8b", "8d2e4f6a1b3c5d7e9f0a2b4c6d8e1f3a5b7c9d0e", "0.8B", 1024,
             {{{"a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90", 377'839},
               {"b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90a1", 1'305'581'568},
               {"c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2", 1'017'118'720}}}),
        make("mirel-1.5-2b", "9e3f5a7b2c4d6e8f0a1b3c5d7e9f2a4b6c8d0e1f", "2B", 2048,
             {{{"d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3", 378'217},
               {"e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4", 2'962'282'496},
               {"f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5", 2'034'237'440}}}),
        make("mirel-1.5-4b", "0f4a6b8c3d5e7f9a1b2c4d6e8f0a3b5c7d9e1f2a", "4B", 2560,
             {{{"0718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f6", 500'559},
               {"18293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f607", 7'843'301'376},
               {"293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718", 2'542'796'800}}}),
    };
    return packages;
}

} // namespace

const Hub& Hub::built_in() {
    static const Hub hub{kHubAddress, kOrganisation, "", 7'200'000};
    return hub;
}

Status Asset::verify(const std::filesystem::path& path) const {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || static_cast<uint64_t>(info.st_size) != size)
        return Error(kVerificationFailed);
    io::Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        return Error(kVerificationFailed);
    // One byte past the size is asked for, so a file that grew since the
    // check above fails.
    uint64_t read = 0;
    Result<std::string> digest = sha256_of(fd.get(), size + 1, read);
    if (!digest.ok() || read != size || *digest != this->digest)
        return Error(kVerificationFailed);
    return ok();
}

uint64_t Package::total() const {
    uint64_t sum = 0;
    for (const Asset& asset : assets)
        sum += asset.size;
    return sum;
}

std::string Package::url(const Asset& asset) const {
    std::string address =
        hub.address + "/" + hub.organisation + "/Mirel-Decision-1.5-" + size + "-ONNX/resolve/" + revision + "/";
    if (asset.name != "tokenizer.json")
        address += "onnx/";
    return address + asset.name;
}

Result<std::filesystem::path> Package::verify(const std::filesystem::path& dir) const {
    const std::filesystem::path folder = dir / id;
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return Error(kVerificationFailed);
    for (const Asset& asset : assets)
        OMBA_TRY(asset.verify(folder / asset.name));
    return folder;
}

Result<Package> package(std::string_view id) {
    for (const Package& package : table())
        if (package.id == id)
            return package;
    return Error("Choose a supported on-device model.");
}

} // namespace omba::mirel::assets
