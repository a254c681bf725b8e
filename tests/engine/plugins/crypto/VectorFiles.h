#pragma once

#include <jansson.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pellan::test {

using Bytes = std::vector<std::uint8_t>;

struct JsonDeleter {
    void operator()(json_t* value) const noexcept { json_decref(value); }
};
using JsonPtr = std::unique_ptr<json_t, JsonDeleter>;

// Published vector folders. Both are installed by scripts/setup; a missing one fails the test.
std::filesystem::path WycheproofFile(std::string_view name);
std::filesystem::path CryptographyVectorsFile(std::string_view relative);

Bytes Hex(std::string_view hex);

// A whole Wycheproof file, or null (with a test failure) when it cannot be read.
JsonPtr LoadWycheproof(std::string_view name);
// A string member of a JSON object; empty when absent.
std::string_view Text(const json_t* object, const char* key);
Bytes HexMember(const json_t* object, const char* key);

// Records of a NIST response file: blank-line separated "key = value" groups, each also carrying
// the "[name=value]" section lines in force above it.
using Record = std::map<std::string, std::string>;
std::vector<Record> ReadNistRecords(const std::filesystem::path& path);

}  // namespace pellan::test
