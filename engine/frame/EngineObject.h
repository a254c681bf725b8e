#pragma once

#include <atomic>
#include <cstdint>

namespace pellan {

enum class EngineObjectType : std::uint32_t {
    SecureData = 0,
    TransportSession = 1,
    DeviceIdentity = 2,
};

// Takes the next id from counter: its low 32 bits, skipping a value whose low bits are 0.
std::uint32_t TakeObjectId(std::atomic<std::uint64_t>& counter) noexcept;

// The next id from the one process-wide counter, which starts at 42.
std::uint32_t NextObjectId() noexcept;

// Base of everything the handle table holds.
class EngineObject {
  public:
    virtual ~EngineObject();
    virtual EngineObjectType type() const = 0;
    // Destroys the object (the handle table only holds it).
    virtual void release() = 0;
    virtual std::uint32_t objectId() const { return id_; }

    EngineObject(const EngineObject&) = delete;
    EngineObject& operator=(const EngineObject&) = delete;

  protected:
    EngineObject() noexcept : id_(NextObjectId()) {}
    // For an object that draws its id itself (a transport session takes the second of two).
    explicit EngineObject(std::uint32_t id) noexcept : id_(id) {}

  private:
    std::uint32_t id_;
};

}  // namespace pellan
