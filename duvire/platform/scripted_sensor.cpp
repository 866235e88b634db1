#include "duvire/platform/scripted_sensor.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace omba::platform {

namespace {

template <class T> std::optional<T> take(std::deque<T>& queue) {
    if (queue.empty())
        return std::nullopt;
    T front = std::move(queue.front());
    queue.pop_front();
    return front;
}

} // namespace

void SensorScript::set_caps(const SensorCaps& caps) {
    m_state.with_locked([&](State& s) { s.caps = caps; });
}

void SensorScript::set_permissions(std::vector<Permission> permissions) {
    m_state.with_locked([&](State& s) { s.permissions = std::move(permissions); });
}

void SensorScript::push_focus(Result<std::optional<Focus>> step) {
    m_state.with_locked([&](State& s) { s.focus.push_back(std::move(step)); });
}

void SensorScript::push_text(Result<std::optional<ScreenRead>> step) {
    m_state.with_locked([&](State& s) { s.text.push_back(std::move(step)); });
}

void SensorScript::push_frames(Result<std::vector<Frame>> step) {
    m_state.with_locked([&](State& s) { s.frames.push_back(std::move(step)); });
}

void SensorScript::push_typed(std::optional<std::string> step) {
    m_state.with_locked([&](State& s) { s.typed.push_back(std::move(step)); });
}

void SensorScript::push_dirty(bool step) {
    m_state.with_locked([&](State& s) { s.dirty.push_back(step); });
}

std::vector<std::string> SensorScript::requests() const {
    return m_state.with_locked([](const State& s) { return s.requests; });
}

std::vector<TextLimits> SensorScript::text_limits() const {
    return m_state.with_locked([](const State& s) { return s.text_limits; });
}

std::vector<uint32_t> SensorScript::frame_widths() const {
    return m_state.with_locked([](const State& s) { return s.frame_widths; });
}

size_t SensorScript::focus_calls() const {
    return m_state.with_locked([](const State& s) { return s.focus_calls; });
}

size_t SensorScript::pending() const {
    return m_state.with_locked([](const State& s) {
        return s.focus.size() + s.text.size() + s.frames.size() + s.typed.size() + s.dirty.size();
    });
}

ScriptedSensor::ScriptedSensor(std::shared_ptr<SensorScript> script) : m_script(std::move(script)) {}

SensorCaps ScriptedSensor::caps() {
    return m_script->m_state.with_locked([](const SensorScript::State& s) { return s.caps; });
}

std::vector<Permission> ScriptedSensor::permissions() {
    return m_script->m_state.with_locked([](const SensorScript::State& s) { return s.permissions; });
}

Status ScriptedSensor::request(std::string_view permission_id) {
    return m_script->m_state.with_locked([&](SensorScript::State& s) -> Status {
        s.requests.emplace_back(permission_id);
        const bool known = std::any_of(s.permissions.begin(), s.permissions.end(),
                                       [&](const Permission& p) { return p.id == permission_id; });
        if (!known)
            return Error(fmt::format("unknown permission `{}`", permission_id));
        return ok();
    });
}

Result<std::optional<Focus>> ScriptedSensor::focus() {
    return m_script->m_state.with_locked([](SensorScript::State& s) -> Result<std::optional<Focus>> {
        ++s.focus_calls;
        return take(s.focus).value_or(std::optional<Focus>());
    });
}

Result<std::optional<ScreenRead>> ScriptedSensor::text(const TextLimits& limits) {
    return m_script->m_state.with_locked([&](SensorScript::State& s) -> Result<std::optional<ScreenRead>> {
        s.text_limits.push_back(limits);
        return take(s.text).value_or(std::optional<ScreenRead>());
    });
}

Result<std::vector<Frame>> ScriptedSensor::frames(uint32_t max_width) {
    return m_script->m_state.with_locked([&](SensorScript::State& s) -> Result<std::vector<Frame>> {
        s.frame_widths.push_back(max_width);
        return take(s.frames).value_or(std::vector<Frame>());
    });
}

std::optional<std::string> ScriptedSensor::typed() {
    return m_script->m_state.with_locked(
        [](SensorScript::State& s) { return take(s.typed).value_or(std::optional<std::string>()); });
}

bool ScriptedSensor::dirty() {
    return m_script->m_state.with_locked([](SensorScript::State& s) { return take(s.dirty).value_or(false); });
}

} // namespace omba::platform
