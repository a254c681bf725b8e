#include "tests/engine/plugins/crypto/VectorFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace pellan::test {
namespace {

std::string Trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

}  // namespace

std::filesystem::path WycheproofFile(std::string_view name) {
    const char* root = std::getenv("PELLAN_SOURCE_DIR");
    if (root == nullptr) {
        ADD_FAILURE() << "PELLAN_SOURCE_DIR is not set";
        return {};
    }
    return std::filesystem::path(root) / ".." / "shared" / "vectors" / "wycheproof" / name;
}

std::filesystem::path CryptographyVectorsFile(std::string_view relative) {
    return std::filesystem::path("/usr/lib/python3/dist-packages/cryptography_vectors") / relative;
}

Bytes Hex(std::string_view hex) {
    if (hex.size() % 2 != 0) {
        throw std::invalid_argument("odd hex length");
    }
    Bytes bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        bytes.push_back(
            static_cast<std::uint8_t>(std::stoul(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return bytes;
}

JsonPtr LoadWycheproof(std::string_view name) {
    const std::filesystem::path path = WycheproofFile(name);
    json_error_t error;
    JsonPtr root(json_load_file(path.c_str(), 0, &error));
    if (!root) {
        ADD_FAILURE() << "cannot read " << path << ": " << error.text;
    }
    return root;
}

std::string_view Text(const json_t* object, const char* key) {
    const json_t* member = json_object_get(object, key);
    return json_is_string(member)
               ? std::string_view(json_string_value(member), json_string_length(member))
               : std::string_view();
}

Bytes HexMember(const json_t* object, const char* key) {
    return Hex(Text(object, key));
}

std::vector<Record> ReadNistRecords(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) {
        ADD_FAILURE() << "cannot read " << path;
        return {};
    }
    std::vector<Record> records;
    Record sections;
    Record current;
    auto flush = [&] {
        if (!current.empty()) {
            Record record = sections;
            record.merge(current);
            records.push_back(std::move(record));
            current.clear();
        }
    };
    std::string line;
    while (std::getline(in, line)) {
        const std::string trimmed = Trim(line);
        if (trimmed.empty()) {
            flush();
            continue;
        }
        if (trimmed.front() == '#') {
            continue;
        }
        const auto equals = trimmed.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        if (trimmed.front() == '[' && trimmed.back() == ']') {
            flush();
            sections[Trim(trimmed.substr(1, equals - 1))] =
                Trim(trimmed.substr(equals + 1, trimmed.size() - equals - 2));
            continue;
        }
        current[Trim(trimmed.substr(0, equals))] = Trim(trimmed.substr(equals + 1));
    }
    flush();
    return records;
}

}  // namespace pellan::test
