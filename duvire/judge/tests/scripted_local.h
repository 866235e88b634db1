#pragma once

// An on-device judge for tests: answers a script of judgments and errors,
// with an optional text worker whose state the test sets.

#include <deque>
#include <memory>
#include <string>

#include "duvire/judge/on_device.h"

namespace omba::judge::testing {

class ScriptedWorker : public TextWorker {
public:
    void reset() override { ++resets; }
    bool finished() override { return waiting; }
    WorkerStats stats() override { return counted; }
    bool failed() override { return broken; }

    int resets = 0;
    bool waiting = false;
    WorkerStats counted;
    bool broken = false;
};

class ScriptedLocal : public OnDeviceJudge {
public:
    explicit ScriptedLocal(std::string model_id, bool with_worker = false)
        : m_model_id(std::move(model_id)), m_worker(with_worker ? std::make_unique<ScriptedWorker>() : nullptr) {}

    Result<RoutedJudgment> judge(const engine::JudgeRequest&) override {
        ++asked;
        if (script.empty())
            return Error("no scripted answer left");
        Result<RoutedJudgment> next = std::move(script.front());
        script.pop_front();
        return next;
    }
    const std::string& model_id() const override { return m_model_id; }
    TextWorker* text_worker() override { return m_worker.get(); }

    std::deque<Result<RoutedJudgment>> script;
    int asked = 0;

private:
    std::string m_model_id;
    std::unique_ptr<ScriptedWorker> m_worker;
};

} // namespace omba::judge::testing
