#pragma once

// Judges for tests: a fixed answer, or a scripted sequence of answers and
// errors. They record what they were asked so a test can check the request.

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "engine/judge.h"

namespace omba::engine::testing {

/// What a test judge keeps of one request: the context and the frame count.
struct SeenRequest {
    JudgeContext context;
    size_t frame_count = 0;
};

class FixedJudge {
public:
    explicit FixedJudge(JudgeAnswer answer, std::string label = "fixed", bool on_device = false)
        : m_answer(std::move(answer)), m_label(std::move(label)), m_on_device(on_device) {}

    JudgeCapabilities capabilities() const { return {m_label, true, m_on_device}; }
    JudgeAnswer judge(const JudgeRequest& request) {
        m_seen.push_back({request.context, request.frames.size()});
        return m_answer;
    }

    void set_answer(JudgeAnswer answer) { m_answer = std::move(answer); }
    const std::vector<SeenRequest>& seen() const { return m_seen; }

private:
    JudgeAnswer m_answer;
    std::string m_label;
    bool m_on_device;
    std::vector<SeenRequest> m_seen;
};

/// Answers its script in order; past its end it answers the error
/// "no scripted answer left".
class ScriptedJudge {
public:
    explicit ScriptedJudge(std::vector<JudgeAnswer> script, std::string label = "scripted", bool on_device = false)
        : m_script(script.begin(), script.end()), m_label(std::move(label)), m_on_device(on_device) {}

    JudgeCapabilities capabilities() const { return {m_label, true, m_on_device}; }
    JudgeAnswer judge(const JudgeRequest& request) {
        m_seen.push_back({request.context, request.frames.size()});
        if (m_script.empty())
            return JudgeError{"no scripted answer left"};
        JudgeAnswer next = std::move(m_script.front());
        m_script.pop_front();
        return next;
    }

    void push(JudgeAnswer answer) { m_script.push_back(std::move(answer)); }
    size_t left() const { return m_script.size(); }
    const std::vector<SeenRequest>& seen() const { return m_seen; }

private:
    std::deque<JudgeAnswer> m_script;
    std::string m_label;
    bool m_on_device;
    std::vector<SeenRequest> m_seen;
};

inline Judgment judgment(JudgeAction action, std::string message = "", std::string note = "") {
    return Judgment{std::move(message), std::move(note), action};
}

static_assert(Judge<FixedJudge>);
static_assert(Judge<ScriptedJudge>);

} // namespace omba::engine::testing
