#include "app/shell/asset_store.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace omba::shell {

AssetStore::AssetStore(std::span<const AssetEntry> entries, std::vector<CspHash> script_hashes,
                       std::map<std::string, std::vector<CspHash>, std::less<>> page_hashes)
    : m_entries(entries), m_script_hashes(std::move(script_hashes)), m_page_hashes(std::move(page_hashes)) {}

const AssetEntry* AssetStore::find(std::string_view key) const {
    auto it = std::lower_bound(m_entries.begin(), m_entries.end(), key,
                               [](const AssetEntry& entry, std::string_view k) { return entry.key < k; });
    if (it == m_entries.end() || it->key != key)
        return nullptr;
    return &*it;
}

std::optional<std::string> AssetStore::get(std::string_view key) const {
    const AssetEntry* entry = find(key);
    if (entry == nullptr)
        return std::nullopt;
    return brotli_decompress(entry->stored, entry->served_size);
}

std::vector<CspHash> AssetStore::script_hashes(std::string_view key) const {
    std::vector<CspHash> out = m_script_hashes;
    if (auto it = m_page_hashes.find(key); it != m_page_hashes.end())
        out.insert(out.end(), it->second.begin(), it->second.end());
    return out;
}

std::optional<std::string> brotli_decompress(std::string_view stream, std::size_t expected_size) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!state)
        return std::nullopt;
    // One byte of room beyond the expected size, so a stream that would give
    // more than the file is noticed instead of being cut to fit.
    std::string out(expected_size + 1, '\0');
    std::size_t available_in = stream.size();
    auto next_in = reinterpret_cast<const std::uint8_t*>(stream.data());
    std::size_t available_out = out.size();
    auto next_out = reinterpret_cast<std::uint8_t*>(out.data());
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in,
                                                                     &available_out, &next_out, nullptr);
    // Anything but a finished stream that used all its input and filled
    // exactly the file's size counts as damaged.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0 || out.size() - available_out != expected_size)
        return std::nullopt;
    out.resize(expected_size);
    return out;
}

} // namespace omba::shell
