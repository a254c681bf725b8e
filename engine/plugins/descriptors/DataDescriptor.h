#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/frame/EngineStatus.h"

namespace pellan {

// Where a descriptor puts its value.
enum class DescriptorLocation : std::uint32_t {
    Body = 0,
    Headers = 1,
};

// The JSON type a value takes in the body.
enum class DescriptorType : std::uint32_t {
    Integer = 0,
    Real = 1,
    String = 2,
    Object = 3,
    Boolean = 4,
};

// Which form of the protected value is placed.
enum class DescriptorFormat : std::uint32_t {
    // Sent as the sealed blob in base64, exactly like SealedUndecorated.
    RegularPlaintext = 0,
    PlaintextUndecorated = 2,
    SealedUndecorated = 4,
};

// One element of a page's descriptor list: which protected value goes where, as what.
struct DataDescriptor {
    std::string path;
    DescriptorLocation location = DescriptorLocation::Body;
    DescriptorType type = DescriptorType::String;
    DescriptorFormat format = DescriptorFormat::PlaintextUndecorated;
    EngineHandle instance = 0;
};

// The longest "Path" a descriptor may carry.
inline constexpr std::size_t kMaxDescriptorPathLength = 8192;

// Parses a JSON array of descriptor objects into out, in list order. InvalidDescriptor for text
// that is not an array, an element that is not an object, an "InstanceID" that is missing, not a
// number or not a positive whole handle, a missing or non-string "Path", and an unknown "Type",
// "Format" or "Location" keyword (keywords compare exactly; a member of another JSON type counts
// as absent); InvalidDescriptorPath for a path longer than kMaxDescriptorPathLength. Stops at the
// first error.
EngineStatus ParseDescriptorList(std::string_view text, std::vector<DataDescriptor>& out);

}  // namespace pellan
