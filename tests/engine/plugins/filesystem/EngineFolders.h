/*
 * Helpers for the file-system plugin tests. EngineFolders makes a private temporary tree, points
 * the engine's program and data directory settings at its two subfolders, and deletes the tree
 * when it goes out of scope. The free functions read, write, inspect and list files for the tests
 * to compare against.
 */
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/frame/EngineSettings.h"
#include "engine/frame/EngineState.h"
#include "engine/frame/TextConversion.h"

namespace pellan::test {

// Stores a folder as the engine keeps it: UTF-16LE with its terminator.
inline void SetDirectorySetting(std::uint32_t number, const std::string& path) {
    // Each UTF-16 unit is stored low byte first and two zero bytes end the string, so a
    // two-character ASCII path takes six bytes.
    const std::u16string wide = Utf8ToUtf16(path).value();
    std::vector<std::uint8_t> bytes;
    for (char16_t unit : wide) {
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    bytes.insert(bytes.end(), {0, 0});
    ASSERT_EQ(Engine().settings.Set(number, bytes.data(), bytes.size()), kSuccess);
}

// A fresh temporary folder with "program" and "data" inside, set as the engine's program and
// data directories; removed afterwards.
class EngineFolders {
  public:
    EngineFolders() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "pellan-fs-XXXXXX").string();
        // mkdtemp fills in the X's in place, which is why it gets pattern's writable buffer.
        root_ = ::mkdtemp(pattern.data());
        std::filesystem::create_directory(program());
        std::filesystem::create_directory(data());
        SetDirectorySetting(setting::ProgramDirectory, program().string());
        SetDirectorySetting(setting::DataDirectory, data().string());
    }
    // Removes the whole tree; copying is deleted so only one object owns the tree and removes it.
    ~EngineFolders() { std::filesystem::remove_all(root_); }
    EngineFolders(const EngineFolders&) = delete;
    EngineFolders& operator=(const EngineFolders&) = delete;

    std::filesystem::path root() const { return root_; }
    std::filesystem::path program() const { return root_ / "program"; }
    std::filesystem::path data() const { return root_ / "data"; }

  private:
    std::filesystem::path root_;
};

inline std::string ReadWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Reading in binary returns the bytes unaltered; a file that cannot be opened yields an empty
    // string.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteWholeFile(const std::filesystem::path& path, const std::string& content) {
    // trunc drops any earlier content, so the file holds exactly content.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

inline unsigned PermissionBits(const std::filesystem::path& path) {
    struct stat info {};
    // lstat reports a link's own mode rather than its target's. The 07777 mask drops the file-type
    // bits and keeps the permission, set-id and sticky bits, so a private file reads 0600. If
    // lstat fails, the expectation fails and the zeroed struct gives 0.
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

inline std::vector<std::string> FolderEntries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    // Names come in the directory's own order, unsorted.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

}  // namespace pellan::test
