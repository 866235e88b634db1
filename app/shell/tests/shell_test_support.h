#pragma once

// Helpers of the shell's page-side tests: the fixture's files as they lie on
// disk, small stores made on the spot, and a bounded wait.

#include "base/testing/wait_until.h"
#include "app/shell/asset_store.h"

#include <brotli/encode.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace omba::shell::testing {

inline std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// Every file of the fixture front end by store key.
inline std::map<std::string, std::string> fixture_files() {
    std::map<std::string, std::string> files;
    const std::filesystem::path root = OMBA_FIXTURE_FRONT_END;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files["/" + std::filesystem::relative(entry.path(), root).generic_string()] = read_bytes(entry.path());
    return files;
}

inline std::string compress(const std::string& bytes) {
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
    std::size_t size = out.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                          reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                          reinterpret_cast<std::uint8_t*>(out.data()));
    out.resize(size);
    return out;
}

/// A store made from files given by key; it keeps its own bytes.
class MadeStore {
public:
    using File = std::pair<const std::string, std::string>;
    explicit MadeStore(std::initializer_list<File> list,
                       std::map<std::string, std::vector<CspHash>, std::less<>> page_hashes = {},
                       std::vector<CspHash> script_hashes = {}) {
        const std::map<std::string, std::string> files(list);
        for (const auto& [key, bytes] : files) {
            m_keys.push_back(key);
            m_stored.push_back(compress(bytes));
            m_sizes.push_back(bytes.size());
        }
        for (std::size_t i = 0; i < m_keys.size(); ++i)
            m_entries.push_back(AssetEntry{m_keys[i], m_stored[i], m_sizes[i]});
        m_store = AssetStore(m_entries, std::move(script_hashes), std::move(page_hashes));
    }
    /// Changes the stored stream of `key` before the store is read.
    void damage(const std::string& key, const std::string& stream) {
        for (std::size_t i = 0; i < m_keys.size(); ++i)
            if (m_keys[i] == key) {
                m_stored[i] = stream;
                m_entries[i].stored = m_stored[i];
            }
    }
    const std::string& stored(const std::string& key) const {
        for (std::size_t i = 0; i < m_keys.size(); ++i)
            if (m_keys[i] == key)
                return m_stored[i];
        static const std::string none;
        return none;
    }
    const AssetStore& store() const { return m_store; }

private:
    std::vector<std::string> m_keys;
    std::vector<std::string> m_stored;
    std::vector<std::size_t> m_sizes;
    std::vector<AssetEntry> m_entries;
    AssetStore m_store;
};

/// Polls `condition` until it holds or a generous bound passes.
template <class F> bool wait_until(F&& condition, std::chrono::seconds limit = std::chrono::seconds(30)) {
    return omba::testing::wait_until(std::forward<F>(condition), limit, std::chrono::milliseconds(2));
}

/// Runs a shell command and answers its standard output.
inline std::string command_output(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

} // namespace omba::shell::testing
