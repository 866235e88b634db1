#include "duvire/local/classifier.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "duvire/local/tests/local_fixture.h"

namespace omba::local {
namespace {

using engine::JudgeAction;
using engine::SharedCapture;
using testing::good_model;
using testing::model;
using testing::read_bytes;
using testing::test_pins;
using testing::uniform;
using testing::write_bytes;

constexpr const char* kDownloadAgain = "Open Settings → Decision model and download the on-device model again.";
constexpr const char* kVerificationFailed =
    "Model verification failed. Open Settings → Decision model and download the on-device model again.";

Classifier classifier_from(const std::string& name) {
    Result<Classifier> built = Classifier::build(read_bytes(model(name)));
    if (!built.ok())
        die(name + ": " + built.error().message);
    return std::move(built).value();
}

std::vector<uint8_t> changed_byte(std::vector<uint8_t> bytes) {
    bytes[bytes.size() / 2] ^= 0x01;
    return bytes;
}

TEST(ClassifierFileTest, EachFileIsCheckedForKindSizeAndDigest) {
    const io::testing::TestFolder folder;
    std::vector<uint8_t> shorter = good_model();
    shorter.pop_back();
    write_bytes(folder / "good", good_model());
    write_bytes(folder / "short", shorter);
    write_bytes(folder / "changed", changed_byte(good_model()));
    std::filesystem::create_symlink(folder / "good", folder / "link");
    std::filesystem::create_directory(folder / "folder");
    const struct {
        const char* desc;
        const char* name;
        const char* error; // null: the bytes come back
    } cases[] = {
        {"intact", "good", nullptr},
        {"one byte short", "short", kDownloadAgain},
        {"one byte changed", "changed", kVerificationFailed},
        {"a link to an intact file", "link", kDownloadAgain},
        {"a folder", "folder", kDownloadAgain},
        {"missing", "absent", kDownloadAgain},
    };
    for (const auto& c : cases) {
        Result<std::vector<uint8_t>> read = read_verified(folder.path(), c.name, test_pins());
        if (c.error == nullptr) {
            ASSERT_TRUE(read.ok()) << c.desc << ": " << read.error().message;
            EXPECT_EQ(*read, good_model()) << c.desc;
        } else {
            ASSERT_FALSE(read.ok()) << c.desc;
            EXPECT_EQ(read.error().message, c.error) << c.desc;
        }
    }
}

TEST(ClassifierFileTest, LoadingRepairsTheMainFileFromAnIntactRecoveryCopy) {
    const struct {
        const char* desc;
        bool main_link; // the main file is a link to an intact copy, else missing
    } cases[] = {{"main file missing", false}, {"main file a link", true}};
    for (const auto& c : cases) {
        const io::testing::TestFolder folder;
        write_bytes(folder / kRecoveryFileName, good_model());
        if (c.main_link) {
            write_bytes(folder / "elsewhere", good_model());
            std::filesystem::create_symlink(folder / "elsewhere", folder / kModelFileName);
        }
        Result<Classifier> loaded = Classifier::load(folder.path(), test_pins());
        ASSERT_TRUE(loaded.ok()) << c.desc << ": " << loaded.error().message;
        EXPECT_FALSE(std::filesystem::is_symlink(folder / kModelFileName)) << c.desc;
        EXPECT_EQ(read_bytes(folder / kModelFileName), good_model()) << c.desc << ": the main file is recreated";
        EXPECT_EQ(read_bytes(folder / "elsewhere").empty(), !c.main_link) << c.desc << ": a link's target is left";
    }
}

TEST(ClassifierFileTest, ADamagedRecoveryCopyIsReportedWithItsOwnText) {
    const struct {
        const char* desc;
        std::vector<uint8_t> recovery;
        const char* error;
    } cases[] = {
        {"recovery copy with one byte changed", changed_byte(good_model()), kVerificationFailed},
        {"recovery copy cut short", std::vector<uint8_t>(good_model().begin(), good_model().end() - 1), kDownloadAgain},
    };
    for (const auto& c : cases) {
        const io::testing::TestFolder folder;
        // The main file fails differently from the recovery copy, so the
        // text shows which one was reported.
        std::vector<uint8_t> main = c.recovery.size() == good_model().size()
                                        ? std::vector<uint8_t>(good_model().begin(), good_model().end() - 1)
                                        : changed_byte(good_model());
        write_bytes(folder / kModelFileName, main);
        write_bytes(folder / kRecoveryFileName, c.recovery);
        Result<Classifier> loaded = Classifier::load(folder.path(), test_pins());
        ASSERT_FALSE(loaded.ok()) << c.desc;
        EXPECT_EQ(loaded.error().message, c.error) << c.desc;
        EXPECT_EQ(read_bytes(folder / kModelFileName), main) << c.desc << ": nothing is written";
    }
}

TEST(ClassifierFileTest, BytesThatAreNoModelDoNotBuild) {
    Result<Classifier> built = Classifier::build(std::vector<uint8_t>(4096, 0x5a));
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error().message, std::string("Unable to open the local model. ") + kDownloadAgain);
}

TEST(ClassifierJudgeTest, TheLargestScoreDecidesWithInclusiveThresholds) {
    Classifier classifier = classifier_from("mean_colour.onnx");
    // The model's unsafe score is (mean red - mean blue) / 255, at least 0.
    const struct {
        const char* desc;
        std::vector<SharedCapture> captures;
        JudgeAction action;
        const char* message;
    } cases[] = {
        {"grey", {uniform(64, 48, 127, 127, 127)}, JudgeAction::None, ""},
        {"0.5 then 0.87",
         {uniform(300, 200, 128, 0, 0), uniform(1280, 800, 222, 0, 0)},
         JudgeAction::Cover,
         "This image may cross your boundary. Let’s move away."},
        {"0.87 then grey",
         {uniform(300, 200, 222, 0, 0), uniform(30, 20, 9, 9, 9)},
         JudgeAction::Cover,
         "This image may cross your boundary. Let’s move away."},
        {"exactly 0.6",
         {uniform(320, 240, 153, 40, 0)},
         JudgeAction::Nudge,
         "Take a moment to check what’s on screen."},
        {"just below 0.6", {uniform(320, 240, 152, 40, 0)}, JudgeAction::None, ""},
        {"just above 0.85 in BGRA",
         {uniform(100, 100, 255, 0, 38, true)},
         JudgeAction::Cover,
         "This image may cross your boundary. Let’s move away."},
        {"red stored as BGRA",
         {uniform(640, 400, 222, 0, 0, true)},
         JudgeAction::Cover,
         "This image may cross your boundary. Let’s move away."},
        {"blue stored as BGRA", {uniform(640, 400, 0, 0, 222, true)}, JudgeAction::None, ""},
    };
    for (const auto& c : cases) {
        Result<engine::Judgment> judgment = classifier.judge(c.captures);
        ASSERT_TRUE(judgment.ok()) << c.desc << ": " << judgment.error().message;
        EXPECT_EQ(judgment->action, c.action) << c.desc;
        EXPECT_EQ(judgment->message, c.message) << c.desc;
        EXPECT_EQ(judgment->note, "") << c.desc;
    }
}

TEST(ClassifierJudgeTest, ABgraCaptureScoresAsItsRgbaTwin) {
    Classifier classifier = classifier_from("mean_colour.onnx");
    const SharedCapture rgba = uniform(200, 100, 180, 30, 20);
    const SharedCapture bgra = uniform(200, 100, 180, 30, 20, true);
    ASSERT_NE(rgba->pixels, bgra->pixels);
    Result<std::vector<float>> a = input_tensor(*rgba);
    Result<std::vector<float>> b = input_tensor(*bgra);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(*a, *b);
    EXPECT_EQ((*a)[0], 180.0f) << "the red plane comes first, raw levels";
    EXPECT_EQ((*a)[kInputValues - 1], 20.0f) << "the blue plane comes last";
    Result<std::array<float, 3>> scores = classifier.run(*a);
    ASSERT_TRUE(scores.ok()) << scores.error().message;
    EXPECT_NEAR((*scores)[0] + (*scores)[1], 160.0f / 255.0f, 1e-5);
}

TEST(ClassifierJudgeTest, BadOrMissingCapturesAreRefused) {
    Classifier classifier = classifier_from("mean_colour.onnx");
    auto with_bytes = [](uint32_t width, uint32_t height, size_t bytes) {
        auto capture = std::make_shared<engine::RawCapture>();
        capture->width = width;
        capture->height = height;
        capture->pixels.assign(bytes, 100);
        return SharedCapture(capture);
    };
    const struct {
        const char* desc;
        std::vector<SharedCapture> captures;
        const char* error;
    } cases[] = {
        {"no captures", {}, "Local checks need screen capture permission."},
        {"zero width", {with_bytes(0, 10, 0)}, "Incomplete local capture."},
        {"zero height", {with_bytes(10, 0, 0)}, "Incomplete local capture."},
        {"a pixel short", {with_bytes(10, 10, 396)}, "Incomplete local capture."},
        {"two bytes over", {with_bytes(10, 10, 402)}, "Incomplete local capture."},
        {"a good capture, then a bad one",
         {uniform(10, 10, 1, 2, 3), with_bytes(10, 10, 4)},
         "Incomplete local capture."},
    };
    for (const auto& c : cases) {
        Result<engine::Judgment> judgment = classifier.judge(c.captures);
        ASSERT_FALSE(judgment.ok()) << c.desc;
        EXPECT_EQ(judgment.error().message, c.error) << c.desc;
    }
}

TEST(ClassifierJudgeTest, EachBadOutputKindHasItsText) {
    const struct {
        const char* desc;
        const char* model;
        const char* error;
    } cases[] = {
        {"input under another name", "renamed.onnx", "Local image check failed."},
        {"integer output", "integer.onnx", "Unexpected local model output."},
        {"two scores", "two_scores.onnx", "Unexpected local class count."},
        {"scores summing to 1.5", "unnormalised.onnx", "Invalid local confidence scores."},
        {"a negative score", "out_of_range.onnx", "Invalid local confidence scores."},
    };
    for (const auto& c : cases) {
        Classifier classifier = classifier_from(c.model);
        // Red, so that the out-of-range model really answers below zero.
        const SharedCapture captures[] = {uniform(40, 30, 200, 0, 0)};
        Result<engine::Judgment> judgment = classifier.judge(captures);
        ASSERT_FALSE(judgment.ok()) << c.desc;
        EXPECT_EQ(judgment.error().message, c.error) << c.desc;
        Status probe = classifier.probe();
        if (std::string_view(c.model) != "out_of_range.onnx") { // grey scores 0 there, which is valid
            ASSERT_FALSE(probe.ok()) << c.desc;
            EXPECT_EQ(probe.error().message, c.error) << c.desc << ": the probe returns the run's text as is";
        }
    }
}

TEST(ClassifierJudgeTest, TheGreyProbePassesOnlyWhenGreyScoresSafe) {
    EXPECT_TRUE(classifier_from("mean_colour.onnx").probe().ok());
    Status unsure = classifier_from("unsure.onnx").probe();
    ASSERT_FALSE(unsure.ok());
    EXPECT_EQ(unsure.error().message, "The model did not pass its startup check.");
}

} // namespace
} // namespace omba::local
