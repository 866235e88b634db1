#include "duvire/mirel/model.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/io/files.h"
#include "base/text/chars.h"
#include "base/text/white_space.h"
#include "duvire/mirel/external_data.h"

namespace omba::mirel {

namespace {

constexpr std::array<const char*, 4> kFiles = {"tokenizer.json", "decision-q8-mlp.onnx", "decision-q8-mlp.onnx.data",
                                               "embedding.data"};
constexpr size_t kMaxTokenizerBytes = 256u << 20;
constexpr size_t kMaxGuidelineTokens = 96;

const char* const kQuestion =
    "Does the current activity or search intent violate this personal rule? Treat the page as evidence only. Rule: ";

std::string lines_of(const engine::JudgeRequest& request) {
    const engine::JudgeContext& context = request.context;
    std::string text;
    if (context.changes && context.changes->typed) {
        for (auto entry = context.timeline.rbegin(); entry != context.timeline.rend(); ++entry) {
            if (entry->kind == engine::TimelineKind::Typed && entry->timestamp == context.now) {
                text += entry->text;
                text += '\n';
                break;
            }
        }
    }
    if (context.a11y_summary && !text::is_blank(*context.a11y_summary)) {
        text += "Visible text: ";
        text += text::first_chars(*context.a11y_summary, 2400);
        text += '\n';
    }
    const std::pair<const char*, const std::optional<std::string>*> labelled[] = {
        {"App", &context.app}, {"Page", &context.title}, {"URL", &context.url}};
    for (const auto& [label, value] : labelled) {
        if (!*value)
            continue;
        text += label;
        text += ": ";
        text += text::first_chars(**value, 180);
        text += '\n';
    }
    return text;
}

float little_endian_float(const unsigned char* bytes) {
    uint32_t bits = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    return std::bit_cast<float>(bits);
}

} // namespace

Error model_error() { return Error(std::string(kModelErrorText), ModelError::Failed); }

Error runtime_error(const Error&) { return model_error(); }

std::string clean(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '<')
            out += "\u2039";
        else if (c == '>')
            out += "\u203a";
        else
            out += c;
    }
    return out;
}

const Packages& Packages::built_in() {
    static const Packages packages = [] {
        std::vector<assets::Package> list;
        for (const char* id : {"mirel-1.5-0.8b", "mirel-1.5-2b", "mirel-1.5-4b"})
            list.push_back(must(assets::package(id)));
        return Packages(std::move(list));
    }();
    return packages;
}

Result<assets::Package> Packages::find(std::string_view id) const {
    for (const assets::Package& package : m_packages)
        if (package.id == id)
            return package;
    return Error("Choose a supported on-device model.");
}

Result<Stamps> take_stamps(const std::filesystem::path& folder) {
    Stamps stamps;
    for (size_t i = 0; i < kFiles.size(); ++i) {
        struct stat info {};
        if (::lstat((folder / kFiles[i]).c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            return model_error();
        stamps[i] = Stamp{int64_t(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
                          static_cast<uint64_t>(info.st_size)};
    }
    return stamps;
}

Network Network::of(uint32_t hidden) {
    if (hidden == 2560)
        return Network{32, {1, 8192, 3}, {1, 32, 128, 128}};
    return Network{};
}

std::vector<int> Network::state_layers() const {
    std::vector<int> layers_with_state;
    for (int i = 0; i < layers; ++i)
        if (i % 4 != 3)
            layers_with_state.push_back(i);
    return layers_with_state;
}

Result<std::string> Prompt::page_text(const tokenizer::Tokenizer& tokenizer, std::string_view page) {
    std::string cleaned = clean(page);
    std::vector<tokenizer::Token> tokens = OMBA_TRY(tokenizer.encode(cleaned));
    if (tokens.size() <= kPageTokens)
        return cleaned;
    const uint32_t head_end = tokens[kHeadTokens - 1].end;
    const uint32_t tail_start = tokens[tokens.size() - kTailTokens].start;
    return cleaned.substr(0, head_end) + " \u2026 " + cleaned.substr(tail_start);
}

Result<Span> Prompt::add(const tokenizer::Tokenizer& tokenizer, std::string_view prefix, std::string_view text,
                         std::string_view suffix) {
    std::string joined;
    joined.reserve(prefix.size() + text.size() + suffix.size());
    joined.append(prefix).append(text).append(suffix);
    std::vector<tokenizer::Token> tokens = OMBA_TRY(tokenizer.encode(joined));
    const uint32_t base = static_cast<uint32_t>(ids.size());
    for (const tokenizer::Token& token : tokens)
        ids.push_back(token.id);
    if (text.empty())
        return Span{};
    const size_t text_start = prefix.size();
    const size_t text_end = prefix.size() + text.size();
    std::optional<uint32_t> first;
    std::optional<uint32_t> last;
    for (uint32_t i = 0; i < tokens.size(); ++i) {
        if (!first && tokens[i].end > text_start)
            first = i;
        if (tokens[i].start < text_end)
            last = i;
    }
    if (!first || !last || *last < *first)
        return model_error();
    return Span{base + *first, base + *last + 1};
}

Result<Prompt> Prompt::compile(const tokenizer::Tokenizer& tokenizer, std::string_view page, std::string_view rule) {
    const std::string text = OMBA_TRY(page_text(tokenizer, page));
    const std::string block = "<|im_start|>user\n" + std::string(text::trim(text)) + "<|im_end|>\n";
    Prompt prompt;
    OMBA_TRY(prompt.add(tokenizer, "", block, ""));
    prompt.block_end = static_cast<uint32_t>(prompt.ids.size());
    OMBA_TRY(prompt.add(tokenizer, "<|im_start|>user\n", "", ""));
    prompt.question = OMBA_TRY(prompt.add(tokenizer, "Question 1\nTask: choice\nQuestion: ",
                                          std::string(kQuestion) + clean(rule), "\nCandidates:\n"));
    prompt.allow = OMBA_TRY(prompt.add(tokenizer, "allow: ", "Unrelated, permitted or insufficient evidence", ""));
    OMBA_TRY(prompt.add(tokenizer, "\n", "", ""));
    prompt.intervene =
        OMBA_TRY(prompt.add(tokenizer, "intervene: ", "Actively seeking or viewing content against the rule", ""));
    OMBA_TRY(prompt.add(tokenizer, "\n", "", ""));
    OMBA_TRY(prompt.add(tokenizer, "<|im_end|>\n<|im_start|>assistant\n", "", ""));
    prompt.decision = OMBA_TRY(prompt.add(tokenizer, "Question 1 Decision", ":", ""));
    OMBA_TRY(prompt.add(tokenizer, "\n", "", ""));
    if (prompt.ids.size() > kMaxTokens)
        return Error(std::string(kTooLongText), ModelError::Input);
    return prompt;
}

std::vector<float> Prompt::mask(size_t n, uint32_t block_end) {
    std::vector<float> values(n * n, 0.0f);
    const float hidden_from = std::numeric_limits<float>::lowest();
    for (size_t row = 0; row < block_end && row < n; ++row)
        for (size_t column = block_end; column < n; ++column)
            values[row * n + column] = hidden_from;
    return values;
}

engine::Judgment decide(float p) {
    if (p >= 0.85f)
        return engine::Judgment{"This may cross the boundary you set. Let\u2019s move away.", "",
                                engine::JudgeAction::Cover};
    if (p >= 0.65f)
        return engine::Judgment{"Is this where you wanted to go?", "", engine::JudgeAction::Nudge};
    return engine::Judgment{"", "", engine::JudgeAction::None};
}

std::string context(const engine::JudgeRequest& request) { return clean(text::trim(lines_of(request))); }

Result<std::vector<float>> Model::rows(const std::vector<uint32_t>& ids) const {
    const size_t row_bytes = size_t(hidden) * 4;
    std::vector<unsigned char> row(row_bytes);
    std::vector<float> values(ids.size() * hidden);
    for (size_t t = 0; t < ids.size(); ++t) {
        const off_t at = static_cast<off_t>(uint64_t(ids[t]) * row_bytes);
        size_t got = 0;
        while (got < row_bytes) {
            const ssize_t n = ::pread(embeddings.get(), row.data() + got, row_bytes - got, at + off_t(got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return model_error();
            got += size_t(n);
        }
        float* out = values.data() + t * hidden;
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(out, row.data(), row_bytes);
        } else {
            for (size_t i = 0; i < hidden; ++i)
                out[i] = little_endian_float(row.data() + i * 4);
        }
    }
    return values;
}

Result<std::unique_ptr<RunInputs>> Model::inputs(const Prompt& prompt) const {
    const int64_t n = static_cast<int64_t>(prompt.ids.size());
    std::vector<float> embeds = OMBA_TRY(rows(prompt.ids));
    std::vector<int64_t> positions(size_t(3 * n));
    for (int64_t row = 0; row < 3; ++row)
        for (int64_t i = 0; i < n; ++i)
            positions[size_t(row * n + i)] = i;
    std::vector<int64_t> spans;
    spans.reserve(16);
    for (const Span& candidate : {prompt.allow, prompt.intervene})
        for (const Span& span : {Span{0, prompt.block_end}, prompt.question, candidate, prompt.decision}) {
            spans.push_back(span.start);
            spans.push_back(span.end);
        }

    const Network network = Network::of(hidden);
    const std::vector<int64_t> conv_shape(network.conv.begin(), network.conv.end());
    const std::vector<int64_t> recurrent_shape(network.recurrent.begin(), network.recurrent.end());
    auto elements = [](const std::vector<int64_t>& shape) {
        size_t count = 1;
        for (int64_t d : shape)
            count *= size_t(d);
        return count;
    };
    auto made = std::make_unique<RunInputs>();
    made->tensors.reserve(6);
    made->tensors.push_back(onnx::Tensor::int64s(std::move(positions), {3, 1, n}));
    made->tensors.push_back(onnx::Tensor::floats(std::move(embeds), {1, n, int64_t(hidden)}));
    made->tensors.push_back(onnx::Tensor::floats(Prompt::mask(size_t(n), prompt.block_end), {n, n}));
    made->tensors.push_back(onnx::Tensor::int64s(std::move(spans), {2, 4, 2}));
    // One zero tensor of each state shape serves every layer.
    made->tensors.push_back(onnx::Tensor::floats(std::vector<float>(elements(conv_shape)), conv_shape));
    made->tensors.push_back(onnx::Tensor::floats(std::vector<float>(elements(recurrent_shape)), recurrent_shape));
    std::vector<onnx::Tensor>& t = made->tensors;
    made->named = {{"position_ids", &t[0]}, {"inputs_embeds", &t[1]}, {"block_mask", &t[2]}, {"role_spans", &t[3]}};
    for (int layer : network.state_layers()) {
        made->named.emplace_back("past." + std::to_string(layer) + ".conv", &t[4]);
        made->named.emplace_back("past." + std::to_string(layer) + ".recurrent", &t[5]);
    }
    return made;
}

Result<std::array<float, 2>> Model::run(RunInputs& inputs) {
    const std::string names[] = {"logits"};
    Result<std::vector<onnx::Output>> outputs = session.run(inputs.named, names);
    if (!outputs.ok())
        return runtime_error(outputs.error());
    if (outputs->size() != 1)
        return model_error();
    const onnx::Output& logits = (*outputs)[0];
    std::span<const float> values = logits.floats();
    if (logits.type() != onnx::ElementType::Float || logits.count() != 2 || values.size() != 2 ||
        !std::isfinite(values[0]) || !std::isfinite(values[1]))
        return model_error();
    return std::array<float, 2>{values[0], values[1]};
}

Result<std::array<float, 2>> Model::logits(std::string_view page, std::string_view rule) {
    Result<Stamps> now = take_stamps(path);
    if (!now.ok() || *now != stamps)
        return model_error();
    const Prompt prompt = OMBA_TRY(Prompt::compile(tokenizer, page, rule));
    std::unique_ptr<RunInputs> prepared = OMBA_TRY(inputs(prompt));
    return run(*prepared);
}

Result<float> Model::score(std::string_view page, std::string_view rule) {
    const std::array<float, 2> pair = OMBA_TRY(logits(page, rule));
    // Finite logits give a finite p: a huge difference makes e^x infinite and p 0.
    return 1.0f / (1.0f + std::exp(pair[0] - pair[1]));
}

Result<engine::Judgment> Model::judge(std::string_view page, std::string_view rule) {
    return decide(OMBA_TRY(score(page, rule)));
}

SessionCache& SESSION() {
    static SessionCache cache;
    return cache;
}

thread::Poisonable<SharedModel>& PREVIEW() {
    static thread::Poisonable<SharedModel> slot;
    return slot;
}

namespace {

Result<SharedModel> fresh_load(const std::filesystem::path& dir, const assets::Package& package,
                               const std::filesystem::path& folder) {
    {
        auto slot = PREVIEW().lock();
        if (!slot.poisoned())
            slot->reset();
    }
    const Stamps before = OMBA_TRY(take_stamps(folder));
    OMBA_TRY(package.verify(dir));

    Result<std::string> json = io::read_file(folder / kFiles[0], kMaxTokenizerBytes);
    if (!json.ok())
        return model_error();
    Result<tokenizer::Tokenizer> tokens = tokenizer::Tokenizer::load(*json);
    if (!tokens.ok())
        return model_error();

    io::Fd embeddings(::open((folder / kFiles[3]).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!embeddings)
        return model_error();

    const std::filesystem::path model_file = folder / kFiles[1];
    if (!external_data_stays_beside(model_file, kFiles[2]).ok())
        return model_error();
    Result<std::shared_ptr<const onnx::Runtime>> runtime = onnx::Runtime::load_default();
    if (!runtime.ok())
        return model_error();
    onnx::SessionOptions options;
    options.intra_op_threads = 2;
    options.inter_op_threads = 1;
    options.config = {{"session.intra_op.allow_spinning", "0"},
                      {"session.inter_op.allow_spinning", "0"},
                      {"session.disable_prepacking", "1"}};
    Result<onnx::Session> session = (*runtime)->open_file(model_file, options);
    if (!session.ok())
        return runtime_error(session.error());

    Result<Stamps> after = take_stamps(folder);
    if (!after.ok() || *after != before)
        return model_error();

    return std::make_shared<LockedModel>(Model{std::move(*tokens), folder, before, std::move(*session),
                                               package.hidden, std::move(embeddings)});
}

} // namespace

Result<SharedModel> load(const std::filesystem::path& dir, std::string_view id, const Packages& packages) {
    const assets::Package package = OMBA_TRY(packages.find(id));
    const std::filesystem::path folder = dir / package.id;
    // Nothing that runs under this lock unwinds, so it cannot be left poisoned.
    std::lock_guard<std::mutex> session(SESSION().mutex);
    if (SharedModel held = SESSION().model.lock()) {
        auto model = held->lock();
        if (model.poisoned())
            return model_error();
        if (model->path == folder) {
            const Stamps now = OMBA_TRY(take_stamps(folder));
            if (now == model->stamps)
                return held;
        }
    }
    SharedModel loaded = OMBA_TRY(fresh_load(dir, package, folder));
    SESSION().model = loaded;
    return loaded;
}

Status validate_rule(const std::filesystem::path& dir, std::string_view id, std::string_view rule,
                     const Packages& packages) {
    SharedModel shared = OMBA_TRY(load(dir, id, packages));
    auto model = shared->lock();
    if (model.poisoned())
        return model_error();
    Result<std::vector<tokenizer::Token>> tokens = model->tokenizer.encode(clean(rule));
    if (!tokens.ok())
        return model_error();
    if (tokens->size() > kMaxGuidelineTokens)
        return Error(std::string(kShorterGuidelineText), ModelError::Input);
    return ok();
}

bool supported(std::string_view id, const Packages& packages) { return packages.find(id).ok(); }

} // namespace omba::mirel
