#include "app/shell/app_handle.h"

#include <mutex>
#include <utility>

#include "app/shell/event_hub.h"

namespace omba::shell {

struct AppHandle::State {
    std::shared_ptr<EventHub> hub; // never changes
    mutable std::mutex tray_mutex;
    std::shared_ptr<TrayHook> tray; // guarded by tray_mutex; none until the tray registers
};

AppHandle AppHandle::create() {
    return AppHandle(std::make_shared<EventHub>());
}

AppHandle::AppHandle(std::shared_ptr<EventHub> hub) : m_state(std::make_shared<State>()) {
    m_state->hub = hub ? std::move(hub) : std::make_shared<EventHub>();
}

void AppHandle::emit(std::string_view name, const json::Value& payload) const {
    m_state->hub->publish(name, payload);
}

void AppHandle::set_tray(std::shared_ptr<TrayHook> tray) const {
    std::lock_guard lock(m_state->tray_mutex);
    m_state->tray.swap(tray);
    // The previous tray is released here, after the lock.
}

std::shared_ptr<TrayHook> AppHandle::tray() const {
    std::lock_guard lock(m_state->tray_mutex);
    return m_state->tray;
}

const std::shared_ptr<EventHub>& AppHandle::events() const {
    return m_state->hub;
}

namespace tray {

void refresh(const AppHandle& app) {
    // Copied out so the tray runs with no shell lock held.
    if (std::shared_ptr<TrayHook> hook = app.tray())
        hook->refresh(app);
}

} // namespace tray

} // namespace omba::shell
