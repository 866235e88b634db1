#pragma once

// The Linux stand-in for the login keychain: a folder of mode 0700 holding
// one file of mode 0600 per item.

#include <filesystem>

#include "duvire/config/credential_store.h"

namespace omba::config {

class FileCredentialStore final : public CredentialStore {
public:
    /// `folder` is created (mode 0700) at the first put.
    explicit FileCredentialStore(std::filesystem::path folder) : m_folder(std::move(folder)) {}

    /// The store of the Duvire whose folder is `duvire_folder`.
    static FileCredentialStore in_duvire_folder(const std::filesystem::path& duvire_folder);

    Result<std::optional<std::string>> get(std::string_view account) override;
    Status put(std::string_view account, std::string_view secret) override;
    Status remove(std::string_view account) override;

    const std::filesystem::path& folder() const { return m_folder; }

private:
    std::filesystem::path item_path(std::string_view account) const;
    Status ensure_folder() const;

    std::filesystem::path m_folder; // the items' folder
};

} // namespace omba::config
