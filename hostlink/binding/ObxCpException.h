#pragma once

#include <stdexcept>
#include <string>

namespace Quolm::OBX {

// Raised by the service binding when it is used without a live endpoint.
class ObxCpException : public std::runtime_error {
  public:
    explicit ObxCpException(const std::string& text) : std::runtime_error(text) {}
};

inline constexpr const char* kCpNotInitialized = "CP interface was not initialized";

}  // namespace Quolm::OBX
