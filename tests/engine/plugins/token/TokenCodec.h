#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pellan::testing {

using Bytes = std::vector<std::uint8_t>;

// The token format worked out with OpenSSL alone, from the installation settings in a settings
// store file, to check what the key service writes and to forge tokens it must refuse.
class TokenCodec {
  public:
    TokenCodec(const std::filesystem::path& registry, const Bytes& binding);

    // The plaintext of a version-2 token, or nothing when it does not authenticate.
    std::optional<Bytes> Open(const Bytes& token) const;
    // A token of the given version holding plaintext, under a fresh IV.
    Bytes Seal(const Bytes& plaintext, std::uint32_t version = 2) const;

    const Bytes& key() const { return key_; }

  private:
    Bytes key_;
};

// The plaintext layout: both lengths, both texts, the binding value.
Bytes TokenPlaintext(std::uint32_t len1, std::uint32_t len2, const std::string& pems,
                     const Bytes& binding);

}  // namespace pellan::testing
