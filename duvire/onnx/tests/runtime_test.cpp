#include "duvire/onnx/runtime.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "base/io/tests/test_folder.h"
#include "base/testing/python_process.h"

namespace omba::onnx {
namespace {

using io::testing::TestFolder;

template <class T> std::vector<T> read_raw(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<T> values(bytes.size() / sizeof(T));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
    return values;
}

// The models are written once per test binary by the system's Python with
// its onnx and numpy, which also compute the expected outputs.
class RuntimeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_models = new TestFolder();
        testkit::PythonProcess maker({OMBA_SOURCE_DIR "/duvire/onnx/tests/make_models.py", s_models->path()});
        ASSERT_EQ(maker.wait_exit(std::chrono::seconds(120)), 0) << maker.out();
    }
    static void TearDownTestSuite() {
        delete s_models;
        s_models = nullptr;
    }
    static std::filesystem::path model(const std::string& name) { return *s_models / name; }

    std::shared_ptr<const Runtime> runtime() {
        Result<std::shared_ptr<const Runtime>> loaded = Runtime::load_default();
        EXPECT_TRUE(loaded.ok()) << (loaded.ok() ? "" : loaded.error().message);
        return loaded.ok() ? *loaded : nullptr;
    }

    static inline TestFolder* s_models = nullptr;
};

TEST_F(RuntimeTest, LoadsTheConfiguredLibraryOnceAndReportsItsVersion) {
    auto first = runtime();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->version(), "1.20.1");
    EXPECT_EQ(runtime().get(), first.get()) << "the library and its environment are made once per process";
}

TEST_F(RuntimeTest, AWrongLibraryPathIsAnOrdinaryError) {
    struct Case {
        const char* desc;
        std::filesystem::path path;
    };
    const TestFolder folder;
    { std::ofstream(folder / "not-a-library.so") << "garbage"; }
    const Case cases[] = {
        {"missing file", folder / "libonnxruntime.so.1"},
        {"not a shared library", folder / "not-a-library.so"},
        {"a library without the runtime's interface", "libz.so.1"},
    };
    for (const Case& c : cases) {
        Result<std::shared_ptr<const Runtime>> loaded = Runtime::load(c.path);
        ASSERT_FALSE(loaded.ok()) << c.desc;
        EXPECT_TRUE(loaded.error().message.starts_with("The on-device model runtime is not available: "))
            << c.desc << ": " << loaded.error().message;
    }
}

TEST_F(RuntimeTest, RunsFloatAndIntegerTensorsByNameAsPythonComputes) {
    auto rt = runtime();
    ASSERT_NE(rt, nullptr);
    SessionOptions options;
    options.intra_op_threads = 2;
    options.config = {{"session.intra_op.allow_spinning", "0"},
                      {"session.inter_op.allow_spinning", "0"},
                      {"session.disable_prepacking", "1"}};
    Result<Session> session = rt->open_file(model("affine.onnx"), options);
    ASSERT_TRUE(session.ok()) << session.error().message;

    Tensor x = Tensor::floats(read_raw<float>(model("affine.x")), {2, 3});
    Tensor n = Tensor::int64s(read_raw<int64_t>(model("affine.n")), {4});
    // Inputs are named, so their order does not matter; outputs come in the order asked.
    const std::pair<std::string, Tensor*> inputs[] = {{"n", &n}, {"x", &x}};
    const std::string names[] = {"m", "y", "s"};
    Result<std::vector<Output>> outputs = session->run(inputs, names);
    ASSERT_TRUE(outputs.ok()) << outputs.error().message;
    ASSERT_EQ(outputs->size(), 3u);

    const Output& m = (*outputs)[0];
    EXPECT_TRUE(m.is_tensor());
    EXPECT_EQ(m.type(), ElementType::Int64);
    EXPECT_EQ(m.shape(), (std::vector<int64_t>{4}));
    EXPECT_EQ(std::vector<int64_t>(m.int64s().begin(), m.int64s().end()), read_raw<int64_t>(model("affine.m")));
    EXPECT_TRUE(m.floats().empty()) << "an integer tensor has no float data";

    const Output& y = (*outputs)[1];
    EXPECT_EQ(y.type(), ElementType::Float);
    EXPECT_EQ(y.shape(), (std::vector<int64_t>{2, 3}));
    EXPECT_EQ(y.count(), 6u);
    EXPECT_EQ(std::vector<float>(y.floats().begin(), y.floats().end()), read_raw<float>(model("affine.y")));
    EXPECT_TRUE(y.int64s().empty());

    const Output& s = (*outputs)[2];
    EXPECT_EQ(std::vector<int64_t>(s.int64s().begin(), s.int64s().end()), (std::vector<int64_t>{2, 3}));
}

TEST_F(RuntimeTest, ASessionFromBytesRunsLikeOneFromTheFile) {
    auto rt = runtime();
    ASSERT_NE(rt, nullptr);
    std::ifstream in(model("affine.onnx"), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Result<Session> session = rt->open_bytes(bytes, SessionOptions{});
    ASSERT_TRUE(session.ok()) << session.error().message;
    bytes.assign(bytes.size(), 0); // the runtime keeps no view of the caller's bytes

    Tensor x = Tensor::floats(read_raw<float>(model("affine.x")), {2, 3});
    Tensor n = Tensor::int64s(read_raw<int64_t>(model("affine.n")), {4});
    const std::pair<std::string, Tensor*> inputs[] = {{"x", &x}, {"n", &n}};
    const std::string names[] = {"y"};
    Result<std::vector<Output>> outputs = session->run(inputs, names);
    ASSERT_TRUE(outputs.ok()) << outputs.error().message;
    const Output& y = outputs->front();
    EXPECT_EQ(std::vector<float>(y.floats().begin(), y.floats().end()), read_raw<float>(model("affine.y")));
}

TEST_F(RuntimeTest, ExternalWeightsBesideTheModelFileAreRead) {
    auto rt = runtime();
    ASSERT_NE(rt, nullptr);
    Result<Session> session = rt->open_file(model("external.onnx"), SessionOptions{});
    ASSERT_TRUE(session.ok()) << session.error().message;
    Tensor x = Tensor::floats(read_raw<float>(model("external.x")), {1, 4});
    const std::pair<std::string, Tensor*> inputs[] = {{"x", &x}};
    const std::string names[] = {"y"};
    Result<std::vector<Output>> outputs = session->run(inputs, names);
    ASSERT_TRUE(outputs.ok()) << outputs.error().message;
    const std::vector<float> expected = read_raw<float>(model("external.y"));
    const std::span<const float> got = outputs->front().floats();
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(got[i], expected[i], 1e-5f) << "element " << i;
}

TEST_F(RuntimeTest, AValueThatIsNoTensorIsToldApart) {
    auto rt = runtime();
    ASSERT_NE(rt, nullptr);
    Result<Session> session = rt->open_file(model("sequence.onnx"), SessionOptions{});
    ASSERT_TRUE(session.ok()) << session.error().message;
    Tensor x = Tensor::floats({1.0f, 2.0f}, {2});
    const std::pair<std::string, Tensor*> inputs[] = {{"x", &x}};
    const std::string names[] = {"q"};
    Result<std::vector<Output>> outputs = session->run(inputs, names);
    ASSERT_TRUE(outputs.ok()) << outputs.error().message;
    const Output& q = outputs->front();
    EXPECT_FALSE(q.is_tensor());
    EXPECT_EQ(q.type(), ElementType::Other);
    EXPECT_EQ(q.count(), 0u);
    EXPECT_TRUE(q.floats().empty());
}

TEST_F(RuntimeTest, BadModelsAndBadRunsFailWithTheRuntimesText) {
    auto rt = runtime();
    ASSERT_NE(rt, nullptr);
    const std::vector<uint8_t> garbage = {'n', 'o', 't', ' ', 'o', 'n', 'n', 'x', 0xff, 0x01};
    Result<Session> from_bytes = rt->open_bytes(garbage, SessionOptions{});
    ASSERT_FALSE(from_bytes.ok());
    EXPECT_FALSE(from_bytes.error().message.empty());

    Result<Session> missing = rt->open_file(model("absent.onnx"), SessionOptions{});
    ASSERT_FALSE(missing.ok());
    EXPECT_FALSE(missing.error().message.empty());

    Result<Session> session = rt->open_file(model("affine.onnx"), SessionOptions{});
    ASSERT_TRUE(session.ok()) << session.error().message;
    struct Case {
        const char* desc;
        std::vector<int64_t> x_shape;
        std::string output;
    };
    const Case cases[] = {
        {"wrong input shape", {3, 2}, "y"},
        {"unknown output name", {2, 3}, "nothing"},
    };
    for (const Case& c : cases) {
        Tensor x = Tensor::floats(std::vector<float>(6, 1.0f), c.x_shape);
        Tensor n = Tensor::int64s(std::vector<int64_t>(4, 1), {4});
        const std::pair<std::string, Tensor*> inputs[] = {{"x", &x}, {"n", &n}};
        const std::string names[] = {c.output};
        Result<std::vector<Output>> outputs = session->run(inputs, names);
        ASSERT_FALSE(outputs.ok()) << c.desc;
        EXPECT_FALSE(outputs.error().message.empty()) << c.desc;
    }
}

} // namespace
} // namespace omba::onnx
