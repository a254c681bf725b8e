/*
 * File helpers for tests. TempFolder makes a uniquely named folder with mkdtemp and removes it,
 * with everything inside, when it is destroyed. WriteFile replaces a whole file and ReadFile reads
 * a whole file, both in binary mode.
 */
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace pellan::testing {

// A folder under the system's temporary folder, removed with everything in it at the end.
class TempFolder {
  public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "pellan-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so path_ receives the real name. On failure the
        // test is marked failed but goes on, and path_ still holds the pattern.
        if (mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp failed";
        }
        path_ = pattern;
    }
    ~TempFolder() {
        // The error code keeps remove_all from throwing inside the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

inline void WriteFile(const std::filesystem::path& file, const std::string& content) {
    // If the file cannot be opened, nothing is written and no error is reported.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
}

inline std::string ReadFile(const std::filesystem::path& file) {
    // A missing or unreadable file gives an empty string.
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace pellan::testing
