#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/frame/EngineStatus.h"

namespace pellan {

// What one web session owns in the engine, and when it was last active.
struct SessionEntry {
    std::uint64_t lastTick = 0;
    std::unordered_set<EngineHandle> secureDataHandles;
    std::unordered_set<EngineHandle> transportHandles;
};

// Which engine objects each web session created and still owns, keyed by the session
// identifier of its access token. A session left idle for two ticks of the expiry clock is
// removed, and a detached thread destroys its objects in the engine. The engine is never called
// with the registry's lock held.
class SessionRegistry {
  public:
    static constexpr std::chrono::milliseconds kExpiryPeriod = std::chrono::seconds(60);
    // Idle ticks after which a session is removed.
    static constexpr std::uint64_t kIdleTicks = 2;

    // The process's registry, used by the request pipeline and the command handlers.
    static SessionRegistry& Instance();

    // Tests own instances with a period of their choosing.
    explicit SessionRegistry(std::chrono::milliseconds period = kExpiryPeriod) noexcept
        : period_(period) {}
    ~SessionRegistry();
    SessionRegistry(const SessionRegistry&) = delete;
    SessionRegistry& operator=(const SessionRegistry&) = delete;

    // Marks the session active now, creating its entry when missing. Add and Remove touch the
    // session too.
    void Touch(std::string_view session);
    void AddSecureData(std::string_view session, EngineHandle handle);
    void AddTransport(std::string_view session, EngineHandle handle);
    void RemoveSecureData(std::string_view session, EngineHandle handle);
    void RemoveTransport(std::string_view session, EngineHandle handle);
    // Whether the session owns the handle; an unknown session owns nothing and is not created.
    bool OwnsSecureData(std::string_view session, EngineHandle handle) const;
    bool OwnsTransport(std::string_view session, EngineHandle handle) const;

    // Starts the expiry thread unless it runs already.
    void StartExpiry();
    // Wakes the expiry thread and waits for it to end. Sessions and their objects stay.
    void StopExpiry();

    // One period of the expiry clock: advances the tick and hands every session idle for
    // kIdleTicks to a clean-up thread. The expiry thread calls it once per period.
    void AdvanceTick();

  private:
    struct TransparentHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept {
            return std::hash<std::string_view>{}(text);
        }
    };
    using SessionMap = std::unordered_map<std::string, std::shared_ptr<SessionEntry>,
                                          TransparentHash, std::equal_to<>>;
    using HandleSet = std::unordered_set<EngineHandle> SessionEntry::*;

    // With lock_ held.
    SessionEntry& TouchLocked(std::string_view session);
    void Record(std::string_view session, HandleSet set, EngineHandle handle, bool add);
    bool Owns(std::string_view session, HandleSet set, EngineHandle handle) const;
    std::vector<std::shared_ptr<SessionEntry>> AdvanceTickLocked();
    void RunExpiry(std::uint64_t generation);

    const std::chrono::milliseconds period_;
    bool running_ = false;
    std::uint64_t tick_ = 0;
    SessionMap sessions_;
    std::thread expiryThread_;
    // Tells an expiry thread that was stopped from a newer one started after it.
    std::uint64_t generation_ = 0;
    mutable std::mutex lock_;
    std::condition_variable wake_;
};

}  // namespace pellan
