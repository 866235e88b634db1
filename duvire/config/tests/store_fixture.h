#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/stat.h>

#include "duvire/config/config_store.h"
#include "duvire/config/diagnostics.h"
#include "duvire/config/file_credential_store.h"
#include "duvire/config/folders.h"
#include "duvire/config/tests/temp_folder.h"

namespace omba::config::testing {

inline std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

inline void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

inline mode_t mode_of(const std::filesystem::path& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

/// HOME points at a fresh temporary folder; the Duvire's folder lies under it.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* home = std::getenv("HOME");
        m_old_home = home != nullptr ? std::optional<std::string>(home) : std::nullopt;
        ::setenv("HOME", m_home.path().c_str(), 1);
        m_folder = must(duvire_folder());
        m_memory = std::make_shared<MemoryCredentialStore>();
    }
    void TearDown() override {
        if (m_old_home)
            ::setenv("HOME", m_old_home->c_str(), 1);
        else
            ::unsetenv("HOME");
    }

    std::filesystem::path settings() const { return settings_path(m_folder); }

    /// A store on the settings file with the in-memory credential store; log
    /// lines are collected.
    std::unique_ptr<ConfigStore> memory_store() {
        return std::make_unique<ConfigStore>(settings(), m_memory,
                                             [this](std::string_view line) { m_log.emplace_back(line); });
    }
    /// A store as a fresh process would open it: the file-backed credential store.
    std::unique_ptr<ConfigStore> file_store() {
        return std::make_unique<ConfigStore>(
            settings(), std::make_shared<FileCredentialStore>(FileCredentialStore::in_duvire_folder(m_folder)),
            [this](std::string_view line) { m_log.emplace_back(line); });
    }

    TempFolder m_home;
    std::optional<std::string> m_old_home;
    std::filesystem::path m_folder;
    std::shared_ptr<MemoryCredentialStore> m_memory;
    std::vector<std::string> m_log;
};

} // namespace omba::config::testing
