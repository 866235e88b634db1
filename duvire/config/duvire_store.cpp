#include "duvire/config/duvire_store.h"

#include "duvire/config/file_credential_store.h"
#include "duvire/config/folders.h"

namespace omba::config {

Result<std::shared_ptr<ConfigStore>> open_duvire_store(LogSink log) {
    const std::filesystem::path folder = OMBA_TRY(duvire_folder());
    auto credentials = std::make_shared<FileCredentialStore>(FileCredentialStore::in_duvire_folder(folder));
    return std::make_shared<ConfigStore>(settings_path(folder), std::move(credentials), std::move(log));
}

} // namespace omba::config
