#pragma once

// The ONNX Runtime layer both on-device models run on: the shared library is
// opened with dlopen from a path the build sets (or one a caller gives), its
// version checked, and sessions, tensors and runs are offered as values with
// their errors as texts. A missing or unusable library is an ordinary error:
// the caller's model is then unavailable, nothing else stops.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace omba::onnx {

namespace detail {
class Api;
struct OrtSession;
struct OrtValue;
struct OrtEnv;
struct OrtMemoryInfo;
} // namespace detail

/// How a session is built.
struct SessionOptions {
    int intra_op_threads = 1; ///< threads inside one operator; 1 runs on the caller's thread
    int inter_op_threads = 1; ///< threads across operators
    /// Configuration entries in the order they are set, as key and value.
    std::vector<std::pair<std::string, std::string>> config;
};

enum class ElementType { Float, Int64, Other };

/// An input tensor over a buffer it owns.
class Tensor {
public:
    static Tensor floats(std::vector<float> values, std::vector<int64_t> shape);
    static Tensor int64s(std::vector<int64_t> values, std::vector<int64_t> shape);

    ElementType type() const { return m_type; }
    const std::vector<int64_t>& shape() const { return m_shape; }
    /// The values as bytes, for the runtime; they stay where they are while the tensor lives.
    std::span<std::byte> bytes();

private:
    Tensor(ElementType type, std::vector<int64_t> shape) : m_type(type), m_shape(std::move(shape)) {}

    ElementType m_type;
    std::vector<int64_t> m_shape;
    std::vector<float> m_floats;   // when the type is Float
    std::vector<int64_t> m_int64s; // when the type is Int64
};

/// One output of a run, owned; its data lives as long as it does.
class Output {
public:
    Output(std::shared_ptr<const detail::Api> api, detail::OrtValue* value);
    ~Output();
    Output(Output&& other) noexcept;
    Output& operator=(Output&&) = delete;
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    /// Whether it is a tensor at all (a sequence or a map is not).
    bool is_tensor() const { return m_tensor; }
    /// The element type; Other for a value that is not a tensor.
    ElementType type() const { return m_type; }
    const std::vector<int64_t>& shape() const { return m_shape; }
    /// The number of elements of a tensor; 0 otherwise.
    size_t count() const { return m_count; }
    /// The elements of a float tensor; empty for any other value.
    std::span<const float> floats() const;
    /// The elements of a 64-bit integer tensor; empty for any other value.
    std::span<const int64_t> int64s() const;

private:
    std::shared_ptr<const detail::Api> m_api; // keeps the table for the release
    detail::OrtValue* m_value;                // owned; null once moved from
    bool m_tensor = false;
    ElementType m_type = ElementType::Other;
    std::vector<int64_t> m_shape;
    size_t m_count = 0;
    const void* m_data = nullptr; // inside m_value
};

class Runtime;

/// A loaded model. Runs may come from several threads at once.
class Session {
public:
    ~Session();
    Session(Session&& other) noexcept;
    Session& operator=(Session&&) = delete;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    /// Runs the model on `inputs` (each with its input name) and returns the
    /// outputs named, in that order. The failure is the runtime's own text.
    [[nodiscard]] Result<std::vector<Output>> run(std::span<std::pair<std::string, Tensor*> const> inputs,
                                                  std::span<const std::string> output_names);

private:
    friend class Runtime;
    Session(std::shared_ptr<const Runtime> runtime, detail::OrtSession* session)
        : m_runtime(std::move(runtime)), m_session(session) {}

    std::shared_ptr<const Runtime> m_runtime; // the library and its environment outlive the session
    detail::OrtSession* m_session;            // owned; null once moved from
};

/// The opened library with its one environment ("Omba" in its log); never
/// destroyed (see `load`).
class Runtime : public std::enable_shared_from_this<Runtime> {
public:
    /// The library at `path`, opened once per process and never closed (its
    /// threads and static state make unloading unsafe). Fails with
    /// "The on-device model runtime is not available: {reason}" when the file
    /// is missing or not the runtime, and with "The on-device model runtime
    /// {version} is too old." when it does not offer the interface version
    /// this layer is written against.
    [[nodiscard]] static Result<std::shared_ptr<const Runtime>> load(const std::filesystem::path& path);
    /// The library the build was configured with.
    [[nodiscard]] static Result<std::shared_ptr<const Runtime>> load_default();
    static std::filesystem::path default_path();

    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    /// The library's version text ("1.20.1").
    const std::string& version() const { return m_version; }

    /// A session over the model file at `path` (external data beside it is
    /// found relative to it).
    [[nodiscard]] Result<Session> open_file(const std::filesystem::path& path, const SessionOptions& options) const;
    /// A session over model bytes held by the caller; the bytes may go once it returns.
    [[nodiscard]] Result<Session> open_bytes(std::span<const uint8_t> model, const SessionOptions& options) const;

    const std::shared_ptr<const detail::Api>& api() const { return m_api; }
    detail::OrtMemoryInfo* cpu_memory() const { return m_cpu; }

private:
    struct Private {};

public:
    Runtime(Private, std::shared_ptr<const detail::Api> api, std::string version, detail::OrtEnv* env,
            detail::OrtMemoryInfo* cpu);

private:
    template <class Create> Result<Session> open(const SessionOptions& options, Create&& create) const;

    std::shared_ptr<const detail::Api> m_api; // the library's table
    std::string m_version;
    // The environment and the memory description are made once with the
    // runtime and, like the library, kept for the life of the process.
    detail::OrtEnv* m_env = nullptr;
    detail::OrtMemoryInfo* m_cpu = nullptr; // describes the caller's buffers of input tensors
};

} // namespace omba::onnx
