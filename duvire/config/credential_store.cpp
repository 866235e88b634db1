#include "duvire/config/credential_store.h"

namespace omba::config {

Result<std::optional<std::string>> MemoryCredentialStore::get(std::string_view account) {
    if (std::string refusal = *m_fail_get.lock(); !refusal.empty())
        return Error(std::move(refusal));
    auto items = m_items.lock();
    auto it = items->find(account);
    if (it == items->end())
        return std::optional<std::string>();
    return std::optional<std::string>(it->second);
}

Status MemoryCredentialStore::put(std::string_view account, std::string_view secret) {
    ++m_writes;
    if (std::string refusal = *m_fail_put.lock(); !refusal.empty())
        return Error(std::move(refusal));
    auto items = m_items.lock();
    auto it = items->find(account);
    if (it == items->end())
        items->emplace(std::string(account), std::string(secret));
    else
        it->second = secret;
    return ok();
}

Status MemoryCredentialStore::remove(std::string_view account) {
    ++m_writes;
    if (std::string refusal = *m_fail_remove.lock(); !refusal.empty())
        return Error(std::move(refusal));
    auto items = m_items.lock();
    if (auto it = items->find(account); it != items->end())
        items->erase(it);
    return ok();
}

std::map<std::string, std::string> MemoryCredentialStore::items() const {
    auto items = m_items.lock();
    return {items->begin(), items->end()};
}

} // namespace omba::config
