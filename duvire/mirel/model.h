#pragma once

// The on-device text decision model: an installed package loaded into a
// `Model` (tokenizer, ONNX session, the embedding table left on disk) and
// cached while someone holds it; the page context of a judge request; the
// prompt and its auxiliary tensors; and the two logits turned into a judgment.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/io/fd.h"
#include "base/result.h"
#include "base/thread/thread.h"
#include "duvire/mirel/assets.h"
#include "duvire/onnx/runtime.h"
#include "duvire/tokenizer/tokenizer.h"
#include "engine/judge.h"

namespace omba::mirel {

/// The one failure text the person sees for almost anything that goes wrong.
inline constexpr std::string_view kModelErrorText = tokenizer::kModelErrorText;
/// A prompt that does not fit the model's context.
inline constexpr std::string_view kTooLongText = "Shorten your guideline so it fits the on-device context.";
/// A guideline checked in advance that is too long.
inline constexpr std::string_view kShorterGuidelineText =
    "On-device protection needs a shorter guideline. Try one or two concise sentences.";

enum class ModelError {
    Failed = 1, ///< the model cannot be used (the model error text, or the package's own text)
    Input,      ///< this input does not fit; the model itself is fine
};

/// The model error text as an error value.
Error model_error();
/// Any error of the runtime (a session build or a run) as the model error
/// text; the runtime's own message is dropped.
Error runtime_error(const Error& runtime);

/// The text with every "<" replaced by "‹" and every ">" by "›".
std::string clean(std::string_view text);

/// The packages a process knows, looked up by model id.
class Packages {
public:
    explicit Packages(std::vector<assets::Package> packages) : m_packages(std::move(packages)) {}
    /// The three released packages.
    static const Packages& built_in();

    /// The package of `id`; "Choose a supported on-device model." otherwise.
    [[nodiscard]] Result<assets::Package> find(std::string_view id) const;

private:
    std::vector<assets::Package> m_packages;
};

/// A package file's (modification time, size), taken without following links.
struct Stamp {
    int64_t mtime_ns = 0;
    uint64_t size = 0;
    bool operator==(const Stamp&) const = default;
};
/// In the order of the package's files.
using Stamps = std::array<Stamp, 4>;

/// The stamps of the four package files in `folder`; the model error text
/// when one is missing or is not a regular file (a link is not followed).
[[nodiscard]] Result<Stamps> take_stamps(const std::filesystem::path& folder);

/// The network's fixed sizes for a hidden width.
struct Network {
    int layers = 24;
    std::array<int64_t, 3> conv{1, 6144, 3};
    std::array<int64_t, 4> recurrent{1, 16, 128, 128};

    static Network of(uint32_t hidden);
    /// The layers that carry state (index mod 4 ≠ 3).
    std::vector<int> state_layers() const;
};

/// A token span [start, end) as positions in the prompt's ids.
struct Span {
    uint32_t start = 0;
    uint32_t end = 0;
    bool operator==(const Span&) const = default;
};

/// The compiled prompt of one judgment.
struct Prompt {
    static constexpr size_t kPageTokens = 192;
    static constexpr size_t kHeadTokens = 128;
    static constexpr size_t kTailTokens = 64;
    static constexpr size_t kMaxTokens = 384;

    std::vector<uint32_t> ids;
    uint32_t block_end = 0; ///< tokens of the page block
    Span question;
    Span allow;
    Span intervene;
    Span decision;

    /// The prompt of a page and a rule; kTooLongText (kind Input) when it
    /// holds more than kMaxTokens tokens.
    [[nodiscard]] static Result<Prompt> compile(const tokenizer::Tokenizer& tokenizer, std::string_view page,
                                                std::string_view rule);
    /// The page text as it goes into the page block: cleaned and, when longer
    /// than kPageTokens tokens, its head and tail around " … ".
    [[nodiscard]] static Result<std::string> page_text(const tokenizer::Tokenizer& tokenizer, std::string_view page);
    /// Appends one piece's tokens; answers the span of its text (when it has one).
    [[nodiscard]] Result<Span> add(const tokenizer::Tokenizer& tokenizer, std::string_view prefix,
                                   std::string_view text, std::string_view suffix);

    /// The n × n block mask: page rows do not see the tokens after the page.
    static std::vector<float> mask(size_t n, uint32_t block_end);
};

/// The judgment for a probability of "intervene".
engine::Judgment decide(float p);

/// The page context of a judge request (possibly empty).
std::string context(const engine::JudgeRequest& request);

/// The named input tensors of one run, built from a prompt.
struct RunInputs {
    std::vector<onnx::Tensor> tensors; ///< never resized once `named` points into it
    std::vector<std::pair<std::string, onnx::Tensor*>> named;

    RunInputs() = default;
    RunInputs(const RunInputs&) = delete;
    RunInputs& operator=(const RunInputs&) = delete;
};

/// One loaded package. Used under its own lock only (see `SharedModel`).
struct Model {
    tokenizer::Tokenizer tokenizer;
    std::filesystem::path path; ///< the package folder
    Stamps stamps;              ///< at load
    onnx::Session session;
    uint32_t hidden = 0;
    io::Fd embeddings; ///< "embedding.data", read-only

    /// The network's two logits for a page and a rule.
    [[nodiscard]] Result<std::array<float, 2>> logits(std::string_view page, std::string_view rule);
    /// The probability of "intervene", in [0, 1].
    [[nodiscard]] Result<float> score(std::string_view page, std::string_view rule);
    [[nodiscard]] Result<engine::Judgment> judge(std::string_view page, std::string_view rule);

    /// The network's inputs for a prompt: its embedding rows read from the
    /// table, positions, mask, spans and zero states.
    [[nodiscard]] Result<std::unique_ptr<RunInputs>> inputs(const Prompt& prompt) const;
    /// Runs the network; the two finite logits or the model error text.
    [[nodiscard]] Result<std::array<float, 2>> run(RunInputs& inputs);

private:
    Result<std::vector<float>> rows(const std::vector<uint32_t>& ids) const;
};

using LockedModel = thread::Poisonable<Model>;
using SharedModel = std::shared_ptr<LockedModel>;

/// The package `id` in `dir`/`id`, shared with whoever still holds the same
/// unchanged package, otherwise loaded afresh. Loads run one at a time.
[[nodiscard]] Result<SharedModel> load(const std::filesystem::path& dir, std::string_view id,
                                       const Packages& packages = Packages::built_in());

/// Whether the guideline is short enough for the model `id`.
[[nodiscard]] Status validate_rule(const std::filesystem::path& dir, std::string_view id, std::string_view rule,
                                   const Packages& packages = Packages::built_in());

/// Whether a package of that id exists.
bool supported(std::string_view id, const Packages& packages = Packages::built_in());

/// The process-wide cache: the last loaded model, never kept alive by it.
/// Held for a whole load; lock order SESSION, a model, PREVIEW.
struct SessionCache {
    std::mutex mutex;
    std::weak_ptr<LockedModel> model; // guarded by mutex
};
SessionCache& SESSION();
/// The probed model kept loaded for a while; a fresh load empties it.
thread::Poisonable<SharedModel>& PREVIEW();

} // namespace omba::mirel
