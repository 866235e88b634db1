#include "duvire/local/classifier.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

#include <fmt/format.h>

#include "base/crypto/crypto.h"
#include "base/io/fd.h"
#include "duvire/local/persist.h"
#include "duvire/local/resize.h"

namespace omba::local {

namespace {

constexpr const char* kDownloadAgain = "Open Settings → Decision model and download the on-device model again.";
constexpr float kCoverScore = 0.85f;
constexpr float kNudgeScore = 0.6f;
constexpr float kSafeProbeScore = 0.85f;

} // namespace

Result<std::vector<float>> input_tensor(const engine::RawCapture& capture) {
    const uint64_t pixels = static_cast<uint64_t>(capture.width) * capture.height;
    // The bytes must be exactly the pixels: a capture cut short or padded is
    // not an image of that size.
    if (pixels == 0 || capture.pixels.size() % 4 != 0 || pixels != capture.pixels.size() / 4)
        return Error("Incomplete local capture.");
    if (pixels > SIZE_MAX / 4 || capture.pixels.size() < pixels * 4)
        return Error("Invalid image.");
    const std::vector<uint8_t> small = resize_triangle(capture.pixels, capture.width, capture.height, kSide, kSide);
    std::vector<float> input(kInputValues);
    constexpr size_t plane = static_cast<size_t>(kSide) * kSide;
    const size_t red = capture.bgra ? 2 : 0;
    const size_t blue = capture.bgra ? 0 : 2;
    for (size_t i = 0; i < plane; ++i) {
        input[i] = small[i * 4 + red];
        input[plane + i] = small[i * 4 + 1];
        input[2 * plane + i] = small[i * 4 + blue];
    }
    return input;
}

Result<std::vector<uint8_t>> read_verified(const std::filesystem::path& folder, const std::string& name,
                                           const ClassifierPins& pins) {
    const std::filesystem::path path = folder / name;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || static_cast<uint64_t>(info.st_size) != pins.size)
        return Error(kDownloadAgain);
    // Opened without following a link, so a file swapped for one after the
    // check above is refused too.
    io::Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        return Error(kDownloadAgain);
    // One byte more than the size is asked for, so a file that grew shows.
    std::vector<uint8_t> bytes(pins.size + 1);
    size_t held = 0;
    while (held < bytes.size()) {
        const ssize_t got = ::read(fd.get(), bytes.data() + held, bytes.size() - held);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return Error("Could not read the complete model. Please retry.");
        if (got == 0)
            break;
        held += static_cast<size_t>(got);
    }
    bytes.resize(held);
    if (held != pins.size || crypto::sha256_hex(bytes) != pins.digest)
        return Error(fmt::format("Model verification failed. {}", kDownloadAgain));
    return bytes;
}

Result<Classifier> Classifier::load(const std::filesystem::path& folder, const ClassifierPins& pins) {
    Result<std::vector<uint8_t>> main = read_verified(folder, kModelFileName, pins);
    if (!main.ok()) {
        // The main file is missing or damaged: an intact recovery copy takes
        // its place; a damaged one is reported with its own text.
        Result<std::vector<uint8_t>> recovery = read_verified(folder, kRecoveryFileName, pins);
        if (!recovery.ok())
            return std::move(recovery).error();
        (void)persist(folder, kModelFileName, *recovery);
        main = std::move(recovery);
    }
    return build(*main);
}

Result<Classifier> Classifier::build(std::span<const uint8_t> model) {
    auto fail = [] { return Error(fmt::format("Unable to open the local model. {}", kDownloadAgain)); };
    Result<std::shared_ptr<const onnx::Runtime>> runtime = onnx::Runtime::load_default();
    if (!runtime.ok())
        return fail();
    onnx::SessionOptions options;
    options.intra_op_threads = 1;
    options.inter_op_threads = 1;
    Result<onnx::Session> session = (*runtime)->open_bytes(model, options);
    if (!session.ok())
        return fail();
    return Classifier(std::move(session).value());
}

Result<std::array<float, 3>> Classifier::run(std::vector<float> input) {
    onnx::Tensor tensor = onnx::Tensor::floats(std::move(input), {1, 3, kSide, kSide});
    const std::pair<std::string, onnx::Tensor*> inputs[] = {{kInputName, &tensor}};
    const std::string names[] = {kOutputName};
    Result<std::vector<onnx::Output>> outputs = m_session->run(inputs, names);
    if (!outputs.ok() || outputs->size() != 1)
        return Error("Local image check failed.");
    const onnx::Output& output = outputs->front();
    if (!output.is_tensor() || output.type() != onnx::ElementType::Float)
        return Error("Unexpected local model output.");
    const std::span<const float> scores = output.floats();
    if (scores.size() != 3)
        return Error("Unexpected local class count.");
    float sum = 0.0f;
    for (float score : scores) {
        if (!(score >= 0.0f && score <= 1.0f)) // NaN fails too
            return Error("Invalid local confidence scores.");
        sum += score;
    }
    if (std::fabs(sum - 1.0f) > 0.001f)
        return Error("Invalid local confidence scores.");
    return std::array<float, 3>{scores[0], scores[1], scores[2]};
}

Result<engine::Judgment> Classifier::judge(std::span<const engine::SharedCapture> captures) {
    if (captures.empty())
        return Error("Local checks need screen capture permission.");
    float largest = 0.0f;
    for (const engine::SharedCapture& capture : captures) {
        std::vector<float> input = OMBA_TRY(input_tensor(*capture));
        const std::array<float, 3> scores = OMBA_TRY(run(std::move(input)));
        largest = std::max(largest, scores[0] + scores[1]);
    }
    engine::Judgment judgment;
    if (largest >= kCoverScore) {
        judgment.message = "This image may cross your boundary. Let’s move away.";
        judgment.action = engine::JudgeAction::Cover;
    } else if (largest >= kNudgeScore) {
        judgment.message = "Take a moment to check what’s on screen.";
        judgment.action = engine::JudgeAction::Nudge;
    }
    return judgment;
}

Status Classifier::probe() {
    const std::array<float, 3> scores = OMBA_TRY(run(std::vector<float>(kInputValues, 127.0f)));
    if (scores[2] < kSafeProbeScore)
        return Error("The model did not pass its startup check.");
    return ok();
}

} // namespace omba::local
