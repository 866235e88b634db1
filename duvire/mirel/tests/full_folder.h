#pragma once

// A folder with almost no room: a small tmpfs mounted for one test (and
// unmounted after it). Mounting needs root; elsewhere the test is skipped.

#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/io/tests/test_folder.h"

namespace omba::mirel::testing {

class FullFolder {
public:
    /// Room for `bytes` (rounded up to whole pages by the system).
    explicit FullFolder(size_t bytes) {
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
        m_mounted = ::geteuid() == 0 &&
                    ::mount("tmpfs", m_folder.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    }
    ~FullFolder() {
        if (m_mounted)
            ::umount2(m_folder.path().c_str(), MNT_DETACH);
    }
    FullFolder(const FullFolder&) = delete;
    FullFolder& operator=(const FullFolder&) = delete;

    bool mounted() const { return m_mounted; }
    const std::filesystem::path& path() const { return m_folder.path(); }

private:
    io::testing::TestFolder m_folder; // the mount point, removed after the unmount
    bool m_mounted = false;
};

} // namespace omba::mirel::testing
