#pragma once

// The on-device image-safety classifier: its model file read and verified
// (repaired from the recovery copy when the main file fails), loaded on the
// ONNX runtime, and the screen captures of a judge request scored with it.

#include <array>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "duvire/local/classifier_pins.h"
#include "duvire/onnx/runtime.h"
#include "engine/judge.h"

namespace omba::local {

/// The model's input: 3 planes (red, green, blue) of 224 × 224 values.
inline constexpr uint32_t kSide = 224;
inline constexpr size_t kInputValues = 3 * kSide * kSide;
/// The names of the model's input and its output of three scores.
inline constexpr const char* kInputName = "pixel_values";
inline constexpr const char* kOutputName = "probabilities";

/// One capture as the model's input (see `Classifier::judge` for the checks):
/// resized to 224 × 224, then laid out as planar floats 0..255, red first,
/// whatever the capture's byte order.
[[nodiscard]] Result<std::vector<float>> input_tensor(const engine::RawCapture& capture);

/// Reads `folder`/`name` and checks it against the pins: a regular file (a
/// link is refused) of exactly the pinned size with the pinned digest.
[[nodiscard]] Result<std::vector<uint8_t>> read_verified(const std::filesystem::path& folder, const std::string& name,
                                                         const ClassifierPins& pins);

class Classifier {
public:
    /// Reads and verifies the model file in `folder` (repairing it from an
    /// intact recovery copy) and builds the classifier.
    [[nodiscard]] static Result<Classifier> load(const std::filesystem::path& folder,
                                                 const ClassifierPins& pins = ClassifierPins::built_in());
    /// Builds the classifier from verified model bytes.
    [[nodiscard]] static Result<Classifier> build(std::span<const uint8_t> model);

    /// The three scores of one input of `kInputValues` values.
    [[nodiscard]] Result<std::array<float, 3>> run(std::vector<float> input);
    /// The judgment on a request's captures: the largest unsafe score decides.
    [[nodiscard]] Result<engine::Judgment> judge(std::span<const engine::SharedCapture> captures);
    /// The start-up check: a uniform grey image must score as safe.
    [[nodiscard]] Status probe();

private:
    explicit Classifier(onnx::Session session) : m_session(std::make_unique<onnx::Session>(std::move(session))) {}

    std::unique_ptr<onnx::Session> m_session; // one intra-op thread: every run uses the caller's thread
};

} // namespace omba::local
