#pragma once

// The few entries of ONNX Runtime's C interface this layer calls, declared
// from the library's published interface: the library hands out one table of
// function pointers, and each entry sits at a fixed place in it that never
// moves between releases (new entries are only appended). Nothing else of
// the table is declared.

#include <cstddef>
#include <cstdint>

namespace omba::onnx::detail {

struct OrtEnv;
struct OrtStatus;
struct OrtMemoryInfo;
struct OrtSession;
struct OrtValue;
struct OrtRunOptions;
struct OrtTensorTypeAndShapeInfo;
struct OrtSessionOptions;

/// The first table the library exports: the interface of a version, and the
/// library's own version text.
struct OrtApiBase {
    const void* const* (*get_api)(uint32_t version) noexcept;
    const char* (*get_version_string)() noexcept;
};

/// The interface version asked for: the one of the release setup installs.
/// A library that does not offer it (an older one) is refused at load.
inline constexpr uint32_t kApiVersion = 20;

// Values of the library's enumerations that the calls pass or read.
inline constexpr int kLoggingWarning = 2;    // log severity: warnings and worse
inline constexpr int kOptimizationBasic = 1; // graph optimisation level
inline constexpr int kElementFloat = 1;      // tensor element: 32-bit float
inline constexpr int kElementInt64 = 7;      // tensor element: 64-bit integer
inline constexpr int kValueTensor = 1;       // value kind: tensor
inline constexpr int kArenaAllocator = 1;    // CPU memory: arena
inline constexpr int kMemTypeDefault = 0;    // CPU memory: default kind

/// Where each called entry sits in the table.
enum Slot : size_t {
    GetErrorMessage = 2,
    CreateEnv = 3,
    CreateSession = 7,
    CreateSessionFromArray = 8,
    Run = 9,
    CreateSessionOptions = 10,
    SetSessionGraphOptimizationLevel = 23,
    SetIntraOpNumThreads = 24,
    SetInterOpNumThreads = 25,
    CreateTensorWithDataAsOrtValue = 49,
    GetTensorMutableData = 51,
    GetTensorElementType = 60,
    GetDimensionsCount = 61,
    GetDimensions = 62,
    GetTensorShapeElementCount = 64,
    GetTensorTypeAndShape = 65,
    GetValueType = 67,
    CreateCpuMemoryInfo = 69,
    ReleaseStatus = 93,
    ReleaseSession = 95,
    ReleaseValue = 96,
    ReleaseTensorTypeAndShapeInfo = 99,
    ReleaseSessionOptions = 100,
    AddSessionConfigEntry = 130,
};

// The signature of each entry, by slot.
template <Slot S> struct Entry;
#define OMBA_ONNX_ENTRY(slot, ...)                                                                                     \
    template <> struct Entry<slot> { using type = __VA_ARGS__; }
OMBA_ONNX_ENTRY(GetErrorMessage, const char* (*)(const OrtStatus*) noexcept);
OMBA_ONNX_ENTRY(CreateEnv, OrtStatus* (*)(int severity, const char* log_id, OrtEnv** out) noexcept);
OMBA_ONNX_ENTRY(CreateSession,
                OrtStatus* (*)(const OrtEnv*, const char* path, const OrtSessionOptions*, OrtSession** out) noexcept);
OMBA_ONNX_ENTRY(CreateSessionFromArray, OrtStatus* (*)(const OrtEnv*, const void* data, size_t size,
                                                       const OrtSessionOptions*, OrtSession** out) noexcept);
OMBA_ONNX_ENTRY(Run, OrtStatus* (*)(OrtSession*, const OrtRunOptions*, const char* const* input_names,
                                    const OrtValue* const* inputs, size_t input_count, const char* const* output_names,
                                    size_t output_count, OrtValue** outputs) noexcept);
OMBA_ONNX_ENTRY(CreateSessionOptions, OrtStatus* (*)(OrtSessionOptions** out) noexcept);
OMBA_ONNX_ENTRY(SetSessionGraphOptimizationLevel, OrtStatus* (*)(OrtSessionOptions*, int level) noexcept);
OMBA_ONNX_ENTRY(SetIntraOpNumThreads, OrtStatus* (*)(OrtSessionOptions*, int threads) noexcept);
OMBA_ONNX_ENTRY(SetInterOpNumThreads, OrtStatus* (*)(OrtSessionOptions*, int threads) noexcept);
OMBA_ONNX_ENTRY(CreateTensorWithDataAsOrtValue,
                OrtStatus* (*)(const OrtMemoryInfo*, void* data, size_t bytes, const int64_t* shape, size_t shape_len,
                               int element_type, OrtValue** out) noexcept);
OMBA_ONNX_ENTRY(GetTensorMutableData, OrtStatus* (*)(OrtValue*, void** out) noexcept);
OMBA_ONNX_ENTRY(GetTensorElementType, OrtStatus* (*)(const OrtTensorTypeAndShapeInfo*, int* out) noexcept);
OMBA_ONNX_ENTRY(GetDimensionsCount, OrtStatus* (*)(const OrtTensorTypeAndShapeInfo*, size_t* out) noexcept);
OMBA_ONNX_ENTRY(GetDimensions, OrtStatus* (*)(const OrtTensorTypeAndShapeInfo*, int64_t* dims, size_t count) noexcept);
OMBA_ONNX_ENTRY(GetTensorShapeElementCount, OrtStatus* (*)(const OrtTensorTypeAndShapeInfo*, size_t* out) noexcept);
OMBA_ONNX_ENTRY(GetTensorTypeAndShape, OrtStatus* (*)(const OrtValue*, OrtTensorTypeAndShapeInfo** out) noexcept);
OMBA_ONNX_ENTRY(GetValueType, OrtStatus* (*)(const OrtValue*, int* out) noexcept);
OMBA_ONNX_ENTRY(CreateCpuMemoryInfo, OrtStatus* (*)(int allocator_type, int mem_type, OrtMemoryInfo** out) noexcept);
OMBA_ONNX_ENTRY(ReleaseStatus, void (*)(OrtStatus*) noexcept);
OMBA_ONNX_ENTRY(ReleaseSession, void (*)(OrtSession*) noexcept);
OMBA_ONNX_ENTRY(ReleaseValue, void (*)(OrtValue*) noexcept);
OMBA_ONNX_ENTRY(ReleaseTensorTypeAndShapeInfo, void (*)(OrtTensorTypeAndShapeInfo*) noexcept);
OMBA_ONNX_ENTRY(ReleaseSessionOptions, void (*)(OrtSessionOptions*) noexcept);
OMBA_ONNX_ENTRY(AddSessionConfigEntry, OrtStatus* (*)(OrtSessionOptions*, const char* key, const char* value) noexcept);
#undef OMBA_ONNX_ENTRY

/// The loaded table; `call<Slot>` is the typed entry.
class Api {
public:
    explicit Api(const void* const* table) : m_table(table) {}
    template <Slot S> typename Entry<S>::type call() const {
        return reinterpret_cast<typename Entry<S>::type>(const_cast<void*>(m_table[S]));
    }

private:
    const void* const* m_table; // owned by the library, alive for the process
};

} // namespace omba::onnx::detail
