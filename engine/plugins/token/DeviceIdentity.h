#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "engine/frame/EngineObject.h"
#include "engine/frame/EngineStatus.h"
#include "engine/plugins/token/TokenRecord.h"

namespace pellan {

// This machine's identity for sealing: the 32-byte binding value (derived from the machine
// identifier and the installation folder, settings 259 and 258) and the device token, loaded or
// created once at start-up. Kept in the EngineContext, never in the handle table.
class DeviceIdentity : public EngineObject {
  public:
    static constexpr std::uint32_t kBindingSize = 32;

    DeviceIdentity() noexcept = default;
    ~DeviceIdentity() override;

    EngineObjectType type() const override { return EngineObjectType::DeviceIdentity; }
    void release() override { delete this; }

    virtual std::uint64_t GetIdentifier();
    // Stores the identifier, computes the binding value from the engine settings and loads the
    // device token (or makes and saves a new one) through the engine's key service and token
    // store.
    virtual void InitialiseIdentity(EngineStatus& status, std::uint64_t identifier);
    // Copies the token bytes into out (capacity bytes at least GetTokenSize()).
    virtual void CopyToken(EngineStatus& status, std::uint32_t capacity, std::uint8_t* out);
    virtual std::uint32_t GetTokenSize();
    // Copies the 32-byte binding value into out.
    virtual void CopyBindingValue(EngineStatus& status, std::uint32_t capacity, std::uint8_t* out);
    virtual std::uint32_t GetBindingSize();

    // Views for callers inside the engine that only pass the values on to the key service and
    // need no copy of their own. Empty before InitialiseIdentity succeeded.
    std::span<const std::uint8_t> TokenBytes() const noexcept;
    std::span<const std::uint8_t> BindingValue() const noexcept;

  private:
    std::uint64_t identifier_ = 0;
    std::array<std::uint8_t, kBindingSize> binding_{};
    bool bindingReady_ = false;
    std::unique_ptr<TokenRecord> record_;
};

// A new identity, not yet initialised; null when memory runs out. Release it with its release
// slot (EngineContext's owner does so).
DeviceIdentity* CreateDeviceIdentity() noexcept;

}  // namespace pellan
