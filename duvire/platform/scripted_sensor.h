#pragma once

// A sensor for tests that answers from a script. The script is shared between
// the sensor (inside a Device, perhaps on the monitor's thread) and the test,
// which writes further steps and reads what was asked, so it is locked.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/thread/thread.h"
#include "duvire/platform/sensor.h"

namespace omba::platform {

class SensorScript {
public:
    void set_caps(const SensorCaps& caps);
    void set_permissions(std::vector<Permission> permissions);
    /// Each call of an operation takes the next step of its own queue; an
    /// empty queue answers none (focus, text, typed), no frames, or not dirty.
    void push_focus(Result<std::optional<Focus>> step);
    void push_text(Result<std::optional<ScreenRead>> step);
    void push_frames(Result<std::vector<Frame>> step);
    void push_typed(std::optional<std::string> step);
    void push_dirty(bool step);

    /// What the sensor was asked, in call order.
    std::vector<std::string> requests() const;
    std::vector<TextLimits> text_limits() const;
    std::vector<uint32_t> frame_widths() const;
    size_t focus_calls() const;
    /// Steps not yet taken, over all queues.
    size_t pending() const;

private:
    friend class ScriptedSensor;

    struct State {
        SensorCaps caps;
        std::vector<Permission> permissions;
        std::deque<Result<std::optional<Focus>>> focus;
        std::deque<Result<std::optional<ScreenRead>>> text;
        std::deque<Result<std::vector<Frame>>> frames;
        std::deque<std::optional<std::string>> typed;
        std::deque<bool> dirty;
        std::vector<std::string> requests;
        std::vector<TextLimits> text_limits;
        std::vector<uint32_t> frame_widths;
        size_t focus_calls = 0;
    };
    thread::Guarded<State> m_state; // the script and the calls seen
};

class ScriptedSensor final : public Sensor {
public:
    explicit ScriptedSensor(std::shared_ptr<SensorScript> script);

    SensorCaps caps() override;
    std::vector<Permission> permissions() override;
    /// Known ids are those of the scripted permissions; another fails with
    /// "unknown permission `{}`".
    Status request(std::string_view permission_id) override;
    Result<std::optional<Focus>> focus() override;
    Result<std::optional<ScreenRead>> text(const TextLimits& limits) override;
    Result<std::vector<Frame>> frames(uint32_t max_width) override;
    std::optional<std::string> typed() override;
    bool dirty() override;

private:
    std::shared_ptr<SensorScript> m_script; // shared with the test that writes it
};

} // namespace omba::platform
