// Build step: turns a front-end output folder and the window icon into the
// generated tables of the program's asset store.
//
//   omba_pack_front_end <front-end folder> <icon.png> <output.cpp> <function name>
//
// Every file is compressed as one brotli stream; every script gets its
// policy hash; every page must find the files it refers to, or the build
// fails naming the missing one. The icon is decoded to RGBA and must be
// 32 x 32 pixels.

#include "app/shell/front_end_scan.h"
#include "base/crypto/crypto.h"
#include "base/io/files.h"
#include "base/result.h"

#include <brotli/encode.h>
#include <fmt/format.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace omba;

namespace {

constexpr std::size_t kMaxFileBytes = 256u << 20;
constexpr std::uint32_t kIconSide = 32;

struct Packed {
    std::string key;
    std::string stored;
    std::size_t served_size = 0;
};

Result<std::string> compress(const std::string& bytes) {
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                               reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data())))
        return Error("brotli could not compress a file");
    out.resize(size);
    return out;
}

std::string policy_hash(std::string_view bytes) {
    return "'sha256-" + crypto::to_base64(crypto::sha256(bytes)) + "'";
}

Result<std::string> read_icon(const fs::path& path, std::uint32_t& width, std::uint32_t& height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return Error(fmt::format("the window icon {} does not read as PNG: {}", path.string(), image.message));
    image.format = PNG_FORMAT_RGBA;
    std::string pixels(PNG_IMAGE_SIZE(image), '\0');
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
        return Error(fmt::format("the window icon {} does not decode: {}", path.string(), image.message));
    if (image.width != kIconSide || image.height != kIconSide)
        return Error(fmt::format("the window icon {} is {} x {} pixels, not 32 x 32", path.string(), image.width,
                                 image.height));
    width = image.width;
    height = image.height;
    return pixels;
}

/// Adjacent literals of octal escapes: three digits each, so no escape runs
/// into the next character.
std::string literal(std::string_view bytes) {
    std::string out = "\n    \"";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0 && i % 40 == 0)
            out += "\"\n    \"";
        out += fmt::format("\\{:03o}", static_cast<unsigned char>(bytes[i]));
    }
    return out + "\"";
}

std::string view_literal(std::string_view text) {
    return "std::string_view(" + literal(text) + ", " + std::to_string(text.size()) + ")";
}

struct Collected {
    std::vector<Packed> files;                               // sorted by key
    std::vector<std::string> script_hashes;                  // in key order
    std::map<std::string, std::vector<std::string>> pages;   // page key -> inline hashes
};

Result<Collected> collect(const fs::path& folder) {
    std::error_code error;
    if (!fs::is_directory(folder, error))
        return Error(fmt::format("the front-end output folder {} does not exist", folder.string()));
    std::map<std::string, std::string> files;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (!it->is_regular_file())
            continue;
        std::string key = "/" + fs::relative(it->path(), folder).generic_string();
        files[key] = OMBA_TRY(io::read_file(it->path(), kMaxFileBytes));
    }
    if (error)
        return Error(fmt::format("could not list {}: {}", folder.string(), error.message()));
    if (!files.contains("/index.html"))
        return Error("front-end file missing at build time: index.html");

    Collected out;
    for (const auto& [key, bytes] : files) {
        if (key.ends_with(".html")) {
            for (const std::string& reference : shell::html_references(bytes)) {
                const std::string wanted = shell::reference_key(key, reference);
                if (!wanted.empty() && !files.contains(wanted))
                    return Error(fmt::format("front-end file missing at build time: {} (named by {})",
                                             wanted.substr(1), key.substr(1)));
            }
            std::vector<std::string>& hashes = out.pages[key];
            for (const std::string& script : shell::inline_scripts(bytes))
                hashes.push_back(policy_hash(script));
        }
        if (key.ends_with(".js"))
            out.script_hashes.push_back(policy_hash(bytes));
        out.files.push_back(Packed{key, OMBA_TRY(compress(bytes)), bytes.size()});
    }
    return out;
}

std::string generate(const Collected& front_end, std::string_view icon, std::string_view function) {
    std::string out = "// Generated by omba_pack_front_end from the front-end output; do not edit.\n"
                      "#include \"app/shell/embedded_front_end.h\"\n\n"
                      "namespace {\n\n";
    out += "const omba::shell::AssetEntry kEntries[] = {\n";
    for (const Packed& file : front_end.files)
        out += fmt::format("    {{{}, {}, {}}},\n", view_literal(file.key), view_literal(file.stored), file.served_size);
    out += "};\n\n";
    out += fmt::format("const std::string_view kScriptHashes[{}] = {{\n", std::max<std::size_t>(1, front_end.script_hashes.size()));
    for (const std::string& hash : front_end.script_hashes)
        out += "    " + view_literal(hash) + ",\n";
    out += "};\n\n";
    std::size_t index = 0;
    for (const auto& [page, hashes] : front_end.pages) {
        out += fmt::format("const std::string_view kPage{}[{}] = {{\n", index++, std::max<std::size_t>(1, hashes.size()));
        for (const std::string& hash : hashes)
            out += "    " + view_literal(hash) + ",\n";
        out += "};\n";
    }
    out += "\nconst omba::shell::PageHashes kPages[] = {\n";
    index = 0;
    for (const auto& [page, hashes] : front_end.pages)
        out += fmt::format("    {{{}, std::span<const std::string_view>(kPage{}, {})}},\n", view_literal(page), index++,
                           hashes.size());
    out += "};\n\n";
    out += "const std::string_view kIcon = " + view_literal(icon) + ";\n\n";
    out += "} // namespace\n\n";
    out += "namespace omba::shell {\n\n";
    out += fmt::format("const EmbeddedFrontEnd& {}() {{\n", function);
    out += fmt::format("    static const EmbeddedFrontEnd front_end{{\n"
                       "        std::span<const AssetEntry>(kEntries),\n"
                       "        std::span<const std::string_view>(kScriptHashes, {}),\n"
                       "        std::span<const PageHashes>(kPages),\n"
                       "        kIcon, {}, {}}};\n"
                       "    return front_end;\n}}\n\n",
                       front_end.script_hashes.size(), kIconSide, kIconSide);
    out += "} // namespace omba::shell\n";
    return out;
}

Status run(const fs::path& folder, const fs::path& icon_path, const fs::path& output, std::string_view function) {
    const Collected front_end = OMBA_TRY(collect(folder));
    std::uint32_t width = 0, height = 0;
    const std::string icon = OMBA_TRY(read_icon(icon_path, width, height));
    return io::write_atomic(output, generate(front_end, icon, function));
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--help") {
        std::puts("usage: omba_pack_front_end <front-end folder> <icon.png> <output.cpp> <function name>\n"
                  "Compresses every file of the front-end output into the program's asset store tables.");
        return 0;
    }
    if (argc != 5) {
        std::fputs("usage: omba_pack_front_end <front-end folder> <icon.png> <output.cpp> <function name>\n", stderr);
        return 2;
    }
    if (Status status = run(argv[1], argv[2], argv[3], argv[4]); !status) {
        std::fprintf(stderr, "omba_pack_front_end: %s\n", status.error().message.c_str());
        return 1;
    }
    return 0;
}
