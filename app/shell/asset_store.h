#pragma once

// The web front-end carried inside the program: every file of the front-end
// build, compressed when the program is built, with the hashes the page's
// security policy needs to allow its scripts.

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace omba::shell {

/// One stored file: its key ("/" and the path inside the front-end output)
/// and its whole content as one brotli stream. Both point into data that
/// lives as long as the program (the generated tables).
struct AssetEntry {
    std::string_view key;
    std::string_view stored;
    std::size_t served_size = 0; ///< bytes of the uncompressed file
};

/// Which policy directive a hash allows; only script hashes are made.
enum class HashKind { Script, Style };

struct CspHash {
    HashKind kind = HashKind::Script;
    std::string source; ///< "'sha256-<base64>'"

    bool operator==(const CspHash&) const = default;
};

class AssetStore {
public:
    AssetStore() = default;
    /// `entries` must be sorted by key (the generator writes them so).
    AssetStore(std::span<const AssetEntry> entries, std::vector<CspHash> script_hashes,
               std::map<std::string, std::vector<CspHash>, std::less<>> page_hashes);

    /// The uncompressed bytes of `key` in a new buffer; none when the key is
    /// absent or its stream does not decompress to exactly the file's size.
    std::optional<std::string> get(std::string_view key) const;

    /// The script hashes of the whole output followed by the inline hashes
    /// of the page `key` (none for a key that is not a page).
    std::vector<CspHash> script_hashes(std::string_view key) const;

    bool contains(std::string_view key) const { return find(key) != nullptr; }
    std::span<const AssetEntry> entries() const { return m_entries; }

private:
    const AssetEntry* find(std::string_view key) const;

    std::span<const AssetEntry> m_entries;                                // sorted by key
    std::vector<CspHash> m_script_hashes;                                 // one per script, in key order
    std::map<std::string, std::vector<CspHash>, std::less<>> m_page_hashes; // page key -> inline script hashes
};

/// Decompresses one brotli stream that must give exactly `expected_size`
/// bytes; none for a damaged, truncated or longer stream.
std::optional<std::string> brotli_decompress(std::string_view stream, std::size_t expected_size);

} // namespace omba::shell
