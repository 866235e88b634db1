#include "duvire/onnx/runtime.h"

#include <dlfcn.h>

#include <fmt/format.h>

#include <map>
#include <mutex>

#include "duvire/onnx/api_internal.h"

#ifndef OMBA_ONNXRUNTIME_LIBRARY
#define OMBA_ONNXRUNTIME_LIBRARY "libonnxruntime.so.1"
#endif

namespace omba::onnx {

using detail::Api;
using detail::Slot;

namespace {

/// The status's message as an error; the status is released. Null is success.
Status take(const Api& api, detail::OrtStatus* status) {
    if (status == nullptr)
        return ok();
    std::string text = api.call<Slot::GetErrorMessage>()(status);
    api.call<Slot::ReleaseStatus>()(status);
    return Error(std::move(text));
}

struct OptionsHandle {
    const Api& api;
    detail::OrtSessionOptions* options = nullptr;
    ~OptionsHandle() {
        if (options != nullptr)
            api.call<Slot::ReleaseSessionOptions>()(options);
    }
};

std::vector<int64_t> dimensions(const Api& api, const detail::OrtTensorTypeAndShapeInfo* info) {
    size_t rank = 0;
    if (!take(api, api.call<Slot::GetDimensionsCount>()(info, &rank)))
        return {};
    std::vector<int64_t> dims(rank);
    if (!take(api, api.call<Slot::GetDimensions>()(info, dims.data(), dims.size())))
        return {};
    return dims;
}

} // namespace

Tensor Tensor::floats(std::vector<float> values, std::vector<int64_t> shape) {
    Tensor tensor(ElementType::Float, std::move(shape));
    tensor.m_floats = std::move(values);
    return tensor;
}

Tensor Tensor::int64s(std::vector<int64_t> values, std::vector<int64_t> shape) {
    Tensor tensor(ElementType::Int64, std::move(shape));
    tensor.m_int64s = std::move(values);
    return tensor;
}

std::span<std::byte> Tensor::bytes() {
    if (m_type == ElementType::Float)
        return std::as_writable_bytes(std::span(m_floats));
    return std::as_writable_bytes(std::span(m_int64s));
}

Output::Output(std::shared_ptr<const Api> api, detail::OrtValue* value) : m_api(std::move(api)), m_value(value) {
    const Api& table = *m_api;
    int kind = 0;
    if (!take(table, table.call<Slot::GetValueType>()(m_value, &kind)) || kind != detail::kValueTensor)
        return;
    detail::OrtTensorTypeAndShapeInfo* info = nullptr;
    if (!take(table, table.call<Slot::GetTensorTypeAndShape>()(m_value, &info)))
        return;
    int element = 0;
    size_t count = 0;
    const bool described = take(table, table.call<Slot::GetTensorElementType>()(info, &element)).ok() &&
                           take(table, table.call<Slot::GetTensorShapeElementCount>()(info, &count)).ok();
    m_shape = dimensions(table, info);
    table.call<Slot::ReleaseTensorTypeAndShapeInfo>()(info);
    void* data = nullptr;
    if (!described || !take(table, table.call<Slot::GetTensorMutableData>()(m_value, &data)))
        return;
    m_tensor = true;
    m_count = count;
    m_data = data;
    m_type = element == detail::kElementFloat   ? ElementType::Float
             : element == detail::kElementInt64 ? ElementType::Int64
                                                : ElementType::Other;
}

Output::~Output() {
    if (m_value != nullptr)
        m_api->call<Slot::ReleaseValue>()(m_value);
}

Output::Output(Output&& other) noexcept
    : m_api(other.m_api), m_value(std::exchange(other.m_value, nullptr)), m_tensor(other.m_tensor),
      m_type(other.m_type), m_shape(std::move(other.m_shape)), m_count(other.m_count), m_data(other.m_data) {}

std::span<const float> Output::floats() const {
    if (m_type != ElementType::Float || m_data == nullptr)
        return {};
    return {static_cast<const float*>(m_data), m_count};
}

std::span<const int64_t> Output::int64s() const {
    if (m_type != ElementType::Int64 || m_data == nullptr)
        return {};
    return {static_cast<const int64_t*>(m_data), m_count};
}

Session::~Session() {
    if (m_session != nullptr)
        m_runtime->api()->call<Slot::ReleaseSession>()(m_session);
}

Session::Session(Session&& other) noexcept
    : m_runtime(std::move(other.m_runtime)), m_session(std::exchange(other.m_session, nullptr)) {}

Result<std::vector<Output>> Session::run(std::span<std::pair<std::string, Tensor*> const> inputs,
                                         std::span<const std::string> output_names) {
    const std::shared_ptr<const Api>& api = m_runtime->api();
    std::vector<const char*> input_names;
    std::vector<detail::OrtValue*> values;
    auto release_inputs = [&] {
        for (detail::OrtValue* value : values)
            api->call<Slot::ReleaseValue>()(value);
    };
    for (const auto& [name, tensor] : inputs) {
        std::span<std::byte> bytes = tensor->bytes();
        const int element = tensor->type() == ElementType::Float ? detail::kElementFloat : detail::kElementInt64;
        detail::OrtValue* value = nullptr;
        Status made = take(*api, api->call<Slot::CreateTensorWithDataAsOrtValue>()(
                                     m_runtime->cpu_memory(), bytes.data(), bytes.size(), tensor->shape().data(),
                                     tensor->shape().size(), element, &value));
        if (!made) {
            release_inputs();
            return std::move(made).error();
        }
        values.push_back(value);
        input_names.push_back(name.c_str());
    }
    std::vector<const char*> names;
    for (const std::string& name : output_names)
        names.push_back(name.c_str());
    std::vector<detail::OrtValue*> outputs(names.size(), nullptr);
    Status ran = take(*api, api->call<Slot::Run>()(m_session, nullptr, input_names.data(), values.data(), values.size(),
                                                   names.data(), names.size(), outputs.data()));
    release_inputs();
    std::vector<Output> results;
    results.reserve(outputs.size());
    for (detail::OrtValue* output : outputs)
        if (output != nullptr)
            results.emplace_back(api, output);
    if (!ran)
        return std::move(ran).error();
    return results;
}

Runtime::Runtime(Private, std::shared_ptr<const Api> api, std::string version, detail::OrtEnv* env,
                 detail::OrtMemoryInfo* cpu)
    : m_api(std::move(api)), m_version(std::move(version)), m_env(env), m_cpu(cpu) {}

std::filesystem::path Runtime::default_path() {
    return OMBA_ONNXRUNTIME_LIBRARY;
}

Result<std::shared_ptr<const Runtime>> Runtime::load_default() {
    return load(default_path());
}

Result<std::shared_ptr<const Runtime>> Runtime::load(const std::filesystem::path& path) {
    // One runtime per library path for the whole process: the library keeps
    // one environment, and a failed open is tried again on the next call.
    // The table is never destroyed: at exit the library's own statics are
    // gone before ours, and releasing its environment then would crash.
    static std::mutex s_lock;
    static auto* s_loaded = new std::map<std::string, std::shared_ptr<const Runtime>>();
    std::lock_guard lock(s_lock); // held across dlopen on purpose: a library is opened once
    if (auto found = s_loaded->find(path.string()); found != s_loaded->end())
        return found->second;

    auto unavailable = [](std::string_view why) {
        return Error(fmt::format("The on-device model runtime is not available: {}", why));
    };
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = dlerror();
        return unavailable(why != nullptr ? why : "it could not be opened");
    }
    using GetBase = const detail::OrtApiBase* (*)() noexcept;
    auto get_base = reinterpret_cast<GetBase>(dlsym(library, "OrtGetApiBase"));
    const detail::OrtApiBase* base = get_base != nullptr ? get_base() : nullptr;
    if (base == nullptr) {
        dlclose(library);
        return unavailable("the library does not offer the ONNX Runtime interface");
    }
    const std::string version = base->get_version_string();
    const void* const* table = base->get_api(detail::kApiVersion);
    if (table == nullptr) {
        dlclose(library);
        return Error(fmt::format("The on-device model runtime {} is too old.", version));
    }
    // From here on the library stays loaded for the life of the process.
    auto api = std::make_shared<const Api>(table);
    detail::OrtEnv* env = nullptr;
    OMBA_TRY(take(*api, api->call<Slot::CreateEnv>()(detail::kLoggingWarning, "Omba", &env)));
    // Should the memory description fail, the environment stays: the
    // library's one environment is made once and kept for the process anyway.
    detail::OrtMemoryInfo* cpu = nullptr;
    OMBA_TRY(
        take(*api, api->call<Slot::CreateCpuMemoryInfo>()(detail::kArenaAllocator, detail::kMemTypeDefault, &cpu)));
    auto runtime = std::make_shared<const Runtime>(Private{}, api, version, env, cpu);
    s_loaded->emplace(path.string(), runtime);
    return std::shared_ptr<const Runtime>(runtime);
}

template <class Create> Result<Session> Runtime::open(const SessionOptions& options, Create&& create) const {
    const Api& api = *m_api;
    OptionsHandle handle{api};
    OMBA_TRY(take(api, api.call<Slot::CreateSessionOptions>()(&handle.options)));
    OMBA_TRY(take(api, api.call<Slot::SetIntraOpNumThreads>()(handle.options, options.intra_op_threads)));
    OMBA_TRY(take(api, api.call<Slot::SetInterOpNumThreads>()(handle.options, options.inter_op_threads)));
    for (const auto& [key, value] : options.config)
        OMBA_TRY(take(api, api.call<Slot::AddSessionConfigEntry>()(handle.options, key.c_str(), value.c_str())));
    OMBA_TRY(take(api, api.call<Slot::SetSessionGraphOptimizationLevel>()(handle.options, detail::kOptimizationBasic)));
    detail::OrtSession* session = nullptr;
    OMBA_TRY(take(api, create(handle.options, &session)));
    return Session(shared_from_this(), session);
}

Result<Session> Runtime::open_file(const std::filesystem::path& path, const SessionOptions& options) const {
    return open(options, [&](detail::OrtSessionOptions* built, detail::OrtSession** out) {
        return m_api->call<Slot::CreateSession>()(m_env, path.c_str(), built, out);
    });
}

Result<Session> Runtime::open_bytes(std::span<const uint8_t> model, const SessionOptions& options) const {
    return open(options, [&](detail::OrtSessionOptions* built, detail::OrtSession** out) {
        return m_api->call<Slot::CreateSessionFromArray>()(m_env, model.data(), model.size(), built, out);
    });
}

} // namespace omba::onnx
