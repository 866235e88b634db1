#pragma once

// A Duvire opened on a temporary folder, with its credential store beside it
// and the settings file it finds when it opens written beforehand.

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "base/io/tests/test_folder.h"
#include "duvire/config/file_credential_store.h"
#include "duvire/runtime/duvire.h"

namespace omba::runtime::testing {

class DuvireFixture : public ::testing::Test {
protected:
    void write_settings(const std::function<void(config::DuvireConfig&)>& edit) {
        config::ConfigStore store(m_folder / "duvire" / "duvire.json", credentials());
        config::DuvireConfig c = config::DuvireConfig::defaults();
        edit(c);
        ASSERT_TRUE(store.save(c).ok());
    }
    std::shared_ptr<config::CredentialStore> credentials() {
        if (!m_credentials)
            m_credentials = std::make_shared<config::FileCredentialStore>(m_folder / "credentials");
        return m_credentials;
    }
    DuvireOptions options() {
        DuvireOptions o;
        o.credentials = credentials();
        return o;
    }
    std::unique_ptr<Duvire> open() { return std::make_unique<Duvire>(m_folder / "duvire", options()); }

    io::testing::TestFolder m_folder;
    std::shared_ptr<config::CredentialStore> m_credentials;
};

} // namespace omba::runtime::testing
