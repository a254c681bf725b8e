#pragma once

#include <memory>

#include "engine/frame/EngineObject.h"
#include "engine/plugins/token/DeviceIdentity.h"

namespace pellan {

// The engine's machine-wide context: this machine's DeviceIdentity, made at start-up.
class EngineContext {
  public:
    struct Releaser {
        void operator()(EngineObject* object) const noexcept { object->release(); }
    };

    // Null until start-up has made it, or after the clean-up routine ran.
    DeviceIdentity* identity() const noexcept { return identity_.get(); }
    void SetIdentity(std::unique_ptr<DeviceIdentity, Releaser> identity) noexcept {
        identity_ = std::move(identity);
    }
    // Releases the identity (its binding value and token bytes are wiped).
    void ReleaseIdentity() noexcept { identity_.reset(); }

  private:
    std::unique_ptr<DeviceIdentity, Releaser> identity_;
};

}  // namespace pellan
