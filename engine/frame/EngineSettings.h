#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include "engine/frame/EngineStatus.h"
#include "engine/frame/SecureBuffer.h"

namespace pellan {

// Setting numbers that start-up stores and the engine reads.
namespace setting {
// UTF-16LE texts with their terminator.
inline constexpr std::uint32_t ProgramDirectory = 256;
inline constexpr std::uint32_t DataDirectory = 257;
// The first N bytes of the UTF-16LE folder name of N characters. The odd length is kept because
// the device binding value is derived from it; changing it would orphan every sealed blob.
inline constexpr std::uint32_t FolderName = 258;
// The machine identifier's bytes, terminator included.
inline constexpr std::uint32_t MachineGuid = 259;
// URL allow-list entries are numbered from here up to, not including, UrlAllowListEnd; entry n
// keeps its subdomain switch in n + UrlAllowListSubdomainOffset.
inline constexpr std::uint32_t UrlAllowListFirst = 0xD000;
inline constexpr std::uint32_t UrlAllowListEnd = 0xDFFF;
inline constexpr std::uint32_t UrlAllowListSubdomainOffset = 0x1000;

// The longest value that 258 and 259 take.
inline constexpr std::size_t kMaxBindingSettingLength = 1024;
}  // namespace setting

// The engine's settings: setting number -> byte value. Not thread-safe; start-up fills it under
// the engine lock and the engine only reads it afterwards.
class EngineSettings {
  public:
    // Stores a copy of the bytes, replacing an earlier value of the same number (start-up may
    // run again after a failure). NullArgument for null bytes with a length, GeneralFailure for
    // an over-long 258 or 259, OutOfMemory when the copy cannot be made.
    EngineStatus Set(std::uint32_t number, const void* bytes, std::size_t length) noexcept;
    // Null when the number is not set.
    const SecureBuffer* Find(std::uint32_t number) const noexcept;

  private:
    std::map<std::uint32_t, SecureBuffer> values_;
};

}  // namespace pellan
