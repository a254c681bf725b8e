/*
 * A test double for EngineObject that reports whatever type it was built with. When given a
 * counter, it increments that counter on each release() so a test can count releases; without a
 * counter, release does nothing.
 */
#pragma once

#include <cstdint>

#include "engine/frame/EngineObject.h"

namespace pellan::testing {

// An engine object of a chosen type that counts its releases.
class TestObject : public EngineObject {
  public:
    explicit TestObject(EngineObjectType type = EngineObjectType::SecureData,
                        int* releases = nullptr)
        : type_(type), releases_(releases) {}
    // This form forwards the id to the EngineObject base and takes no counter, so its releases go
    // uncounted.
    TestObject(std::uint32_t id, EngineObjectType type) : EngineObject(id), type_(type) {}

    EngineObjectType type() const override { return type_; }
    void release() override {
        if (releases_ != nullptr) {
            ++*releases_;
        }
    }

  private:
    EngineObjectType type_;
    int* releases_ = nullptr;
};

}  // namespace pellan::testing
