#include "duvire/local/setup.h"

#include <gtest/gtest.h>

#include "duvire/local/tests/local_fixture.h"
#include "duvire/mirel/tests/hub_fixture.h"

namespace omba::local {
namespace {

using testing::good_model;
using testing::model;
using testing::read_bytes;
using testing::test_pins;
using testing::write_bytes;

constexpr const char* kVerificationFailed =
    "Model verification failed. Open Settings → Decision model and download the on-device model again.";
constexpr const char* kUnreachable = "Could not reach the model host. Check your connection and try again.";

/// Text models whose check is recorded and answers `answer`.
struct RecordedText {
    mirel::TextModels models;
    std::vector<std::pair<std::filesystem::path, std::string>> checked;
    Status answer = ok();

    RecordedText() {
        models.start = [](const std::filesystem::path&, const std::string&) -> Result<std::unique_ptr<mirel::Worker>> {
            return Error("not started in these tests");
        };
        models.check = [this](const std::filesystem::path& dir, const std::string& id) {
            checked.emplace_back(dir, id);
            return answer;
        };
    }
};

TEST(CheckTest, LoadsAndProbesTheClassifier) {
    const io::testing::TestFolder folder;
    write_bytes(folder / kModelFileName, good_model());
    EXPECT_TRUE(check(folder.path(), test_pins()).ok());

    const io::testing::TestFolder unsure;
    const std::vector<uint8_t> bytes = read_bytes(model("unsure_padded.onnx"));
    write_bytes(unsure / kModelFileName, bytes);
    ClassifierPins pins = test_pins();
    pins.digest = crypto::sha256_hex(bytes);
    Status checked = check(unsure.path(), pins);
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error().message, "The model did not pass its startup check.");
}

TEST(CheckTest, TheTextModelIsCheckedOnlyForItsIdsAndOnlyAfterTheClassifier) {
    const io::testing::TestFolder folder;
    write_bytes(folder / kModelFileName, good_model());
    RecordedText text;
    EXPECT_TRUE(check_model(folder.path(), kClassifierModelId, test_pins(), text.models).ok());
    EXPECT_TRUE(text.checked.empty()) << "the classifier's id needs no text model";

    text.answer = Error("Omba could not check this page. Verify the model in Settings → Decision model.");
    Status checked = check_model(folder.path(), "mirel-1.5-2b", test_pins(), text.models);
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error().message, text.answer.error().message);
    ASSERT_EQ(text.checked.size(), 1u);
    EXPECT_EQ(text.checked[0].first, folder.path());
    EXPECT_EQ(text.checked[0].second, "mirel-1.5-2b");

    const io::testing::TestFolder empty;
    text.checked.clear();
    Status missing = check_model(empty.path(), "mirel-1.5-2b", test_pins(), text.models);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message, "Open Settings → Decision model and download the on-device model again.");
    EXPECT_TRUE(text.checked.empty()) << "no text check without a classifier";
}

class InstallTest : public ::testing::Test {
protected:
    ClassifierPins pins_for(const std::string& path) const {
        ClassifierPins pins = test_pins();
        pins.url = hub.address() + path;
        pins.ca_file = hub.ca_file();
        return pins;
    }

    mirel::testing::Hub hub;
    io::testing::TestFolder folder;
};

TEST_F(InstallTest, StoresTheRecoveryCopyAndThenTheMainFile) {
    hub.route("/model.onnx", model("mean_colour.onnx"));
    Status installed = install(folder.path(), pins_for("/model.onnx"));
    ASSERT_TRUE(installed.ok()) << installed.error().message;
    EXPECT_EQ(read_bytes(folder / kRecoveryFileName), good_model());
    EXPECT_EQ(read_bytes(folder / kModelFileName), good_model());
    EXPECT_TRUE(check(folder.path(), pins_for("/model.onnx")).ok());
}

TEST_F(InstallTest, TheMainFileIsWrittenOnlyAfterTheRecoveryCopy) {
    hub.route("/model.onnx", model("mean_colour.onnx"));
    std::filesystem::create_directories(folder / kModelFileName / "in-the-way");
    Status installed = install(folder.path(), pins_for("/model.onnx"));
    ASSERT_FALSE(installed.ok());
    EXPECT_EQ(installed.error().message, "Could not save the verified model.");
    EXPECT_EQ(read_bytes(folder / kRecoveryFileName), good_model());
}

TEST_F(InstallTest, ARefusedDownloadLeavesTheStoredFilesAlone) {
    const io::testing::TestFolder originals;
    std::vector<uint8_t> changed = good_model();
    changed[1000] ^= 0x10;
    write_bytes(originals / "changed", changed);
    hub.route("/secure", model("mean_colour.onnx"));
    const struct {
        const char* desc;
        std::string mode;
        std::filesystem::path file;
        const char* error;
        const char* digest_of = nullptr; // the pins name this model's digest instead
    } cases[] = {
        {"a redirect to http", "redirect:http://127.0.0.1:9/model.onnx", model("mean_colour.onnx"),
         "The download needs a secure connection."},
        {"a redirect over https, then to http", "redirect:" + hub.address() + "/plain", model("mean_colour.onnx"),
         "The download needs a secure connection."},
        {"an error status", "status:404", model("mean_colour.onnx"), kUnreachable},
        {"one byte changed", "honour", originals / "changed", kVerificationFailed},
        {"a byte too many", "extra:1", model("mean_colour.onnx"), kVerificationFailed},
        {"a short file", "honour", model("unsure.onnx"), kVerificationFailed},
        {"cut off", "cut:100000", model("mean_colour.onnx"), "Could not read the complete model. Please retry."},
        {"a model failing its probe", "honour", model("unsure_padded.onnx"),
         "The model did not pass its startup check.", "unsure_padded.onnx"},
    };
    hub.route("/plain", model("mean_colour.onnx"), "redirect:http://127.0.0.1:9/plain");
    for (const auto& c : cases) {
        const io::testing::TestFolder target;
        write_bytes(target / kModelFileName, {1, 2, 3});
        hub.route("/model.onnx", c.file, c.mode);
        ClassifierPins pins = pins_for("/model.onnx");
        if (c.digest_of != nullptr)
            pins.digest = crypto::sha256_hex(read_bytes(model(c.digest_of)));
        Status installed = install(target.path(), pins);
        ASSERT_FALSE(installed.ok()) << c.desc;
        EXPECT_EQ(installed.error().message, c.error) << c.desc;
        EXPECT_EQ(read_bytes(target / kModelFileName), (std::vector<uint8_t>{1, 2, 3})) << c.desc;
        EXPECT_FALSE(std::filesystem::exists(target / kRecoveryFileName)) << c.desc;
    }
}

TEST_F(InstallTest, AnUnreachableHostHasItsOwnText) {
    ClassifierPins pins = test_pins();
    pins.url = "https://127.0.0.1:1/model.onnx";
    Status installed = install(folder.path(), pins);
    ASSERT_FALSE(installed.ok());
    EXPECT_EQ(installed.error().message, kUnreachable);
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

} // namespace
} // namespace omba::local
