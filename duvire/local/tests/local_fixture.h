#pragma once

// Shared pieces of the on-device model tests: the generated classifier
// models (written once per test binary by the system's Python), pins that
// match them, and capture builders.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "base/crypto/crypto.h"
#include "base/io/tests/test_folder.h"
#include "base/testing/python_process.h"
#include "duvire/local/classifier_pins.h"
#include "duvire/mirel/tests/file_bytes.h"
#include "engine/judge.h"

namespace omba::local::testing {

using mirel::testing::read_bytes;
using mirel::testing::write_bytes;

/// The folder of generated models, made on first use and kept for the run.
inline const std::filesystem::path& models() {
    static const io::testing::TestFolder folder; // removed at exit
    static const bool made = [] {
        testkit::PythonProcess maker({OMBA_SOURCE_DIR "/duvire/local/tests/classifier_models.py", folder.path()});
        EXPECT_EQ(maker.wait_exit(std::chrono::seconds(120)), 0) << "the test models were not made";
        return true;
    }();
    (void)made;
    return folder.path();
}

inline std::filesystem::path model(const std::string& name) {
    return models() / name;
}

/// The padded mean-colour model of the exact size, with pins of its digest.
inline const std::vector<uint8_t>& good_model() {
    static const std::vector<uint8_t> bytes = read_bytes(model("mean_colour.onnx"));
    return bytes;
}

inline ClassifierPins test_pins() {
    ClassifierPins pins;
    pins.digest = crypto::sha256_hex(good_model());
    pins.url = "https://127.0.0.1:1/unused";
    return pins;
}

/// A capture of one colour; `bgra` stores it in that byte order.
inline engine::SharedCapture uniform(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b,
                                     bool bgra = false) {
    auto capture = std::make_shared<engine::RawCapture>();
    capture->width = width;
    capture->height = height;
    capture->bgra = bgra;
    capture->pixels.reserve(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) {
        const uint8_t pixel[4] = {bgra ? b : r, g, bgra ? r : b, 255};
        capture->pixels.insert(capture->pixels.end(), pixel, pixel + 4);
    }
    return capture;
}

} // namespace omba::local::testing
