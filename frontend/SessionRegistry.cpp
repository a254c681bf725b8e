/*
 * Tracks, per session identifier, the engine handles a web session owns, and expires idle sessions
 * on a tick counter. Every Touch, Add or Remove stamps the session with the current tick under
 * lock_. AdvanceTick, or the expiry thread, increments the tick and pulls out sessions whose stamp
 * is kIdleTicks or more behind. Expired entries leave the map while the lock is held, and their
 * handles are destroyed afterwards on detached threads, so engine calls never run under lock_.
 * StartExpiry and StopExpiry manage the expiry thread, which a generation number tells apart from
 * earlier ones.
 */
#include "frontend/SessionRegistry.h"

#include <new>
#include <utility>
#include <vector>

#include "engine/Engine.h"

namespace pellan {
namespace {

using ExpiredSessions = std::vector<std::shared_ptr<SessionEntry>>;

// Destroys every object the expired session owned; failures change nothing, the session is gone.
void DestroySessionObjects(const std::shared_ptr<SessionEntry>& entry) noexcept {
    // Each handle is erased from its set before it is destroyed, so the set never holds a handle
    // already handed to the engine.
    while (!entry->secureDataHandles.empty()) {
        const EngineHandle handle = *entry->secureDataHandles.begin();
        entry->secureDataHandles.erase(entry->secureDataHandles.begin());
        SecureDataDestroy(handle);
    }
    while (!entry->transportHandles.empty()) {
        const EngineHandle handle = *entry->transportHandles.begin();
        entry->transportHandles.erase(entry->transportHandles.begin());
        SecureTransportDestroy(handle);
    }
}

void StartCleanUps(const ExpiredSessions& expired) noexcept {
    for (const auto& entry : expired) {
        try {
            // The thread keeps its own shared_ptr copy, so the entry lives until its clean-up ends
            // even though the map no longer holds it.
            std::thread(DestroySessionObjects, entry).detach();
        } catch (...) {
            // Without a thread of its own the clean-up still has to happen.
            DestroySessionObjects(entry);
        }
    }
}

}  // namespace

SessionRegistry& SessionRegistry::Instance() {
    static SessionRegistry registry;
    return registry;
}

SessionRegistry::~SessionRegistry() {
    StopExpiry();
}

SessionEntry& SessionRegistry::TouchLocked(std::string_view session) {
    auto found = sessions_.find(session);
    if (found == sessions_.end()) {
        // An unknown session is created on first touch, so recording a handle for a missing
        // session starts its set with that handle.
        found = sessions_.emplace(std::string(session), std::make_shared<SessionEntry>()).first;
    }
    found->second->lastTick = tick_;
    return *found->second;
}

void SessionRegistry::Touch(std::string_view session) {
    const std::lock_guard guard(lock_);
    TouchLocked(session);
}

void SessionRegistry::Record(std::string_view session, HandleSet set, EngineHandle handle,
                             bool add) {
    const std::lock_guard guard(lock_);
    // The member pointer selects which of the two handle sets changes. Erasing an absent handle
    // does nothing, and adding a present one keeps a single copy.
    auto& handles = TouchLocked(session).*set;
    if (add) {
        handles.insert(handle);
    } else {
        handles.erase(handle);
    }
}

bool SessionRegistry::Owns(std::string_view session, HandleSet set, EngineHandle handle) const {
    const std::lock_guard guard(lock_);
    const auto found = sessions_.find(session);
    return found != sessions_.end() && ((*found->second).*set).contains(handle);
}

void SessionRegistry::AddSecureData(std::string_view session, EngineHandle handle) {
    Record(session, &SessionEntry::secureDataHandles, handle, true);
}

void SessionRegistry::AddTransport(std::string_view session, EngineHandle handle) {
    Record(session, &SessionEntry::transportHandles, handle, true);
}

void SessionRegistry::RemoveSecureData(std::string_view session, EngineHandle handle) {
    Record(session, &SessionEntry::secureDataHandles, handle, false);
}

void SessionRegistry::RemoveTransport(std::string_view session, EngineHandle handle) {
    Record(session, &SessionEntry::transportHandles, handle, false);
}

bool SessionRegistry::OwnsSecureData(std::string_view session, EngineHandle handle) const {
    return Owns(session, &SessionEntry::secureDataHandles, handle);
}

bool SessionRegistry::OwnsTransport(std::string_view session, EngineHandle handle) const {
    return Owns(session, &SessionEntry::transportHandles, handle);
}

void SessionRegistry::AdvanceTick() {
    ExpiredSessions expired;
    {
        const std::lock_guard guard(lock_);
        expired = AdvanceTickLocked();
    }
    StartCleanUps(expired);
}

std::vector<std::shared_ptr<SessionEntry>> SessionRegistry::AdvanceTickLocked() {
    ExpiredSessions expired;
    // Reserved first, so that running out of memory changes nothing.
    expired.reserve(sessions_.size());
    ++tick_;
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        // Example with kIdleTicks 2: a session stamped at tick 5 survives the advance to tick 6
        // and expires on the advance to tick 7.
        if (tick_ >= it->second->lastTick + kIdleTicks) {
            // push_back cannot throw here, since capacity was reserved for every session in the
            // map.
            expired.push_back(std::move(it->second));
            it = sessions_.erase(it);
        } else {
            ++it;
        }
    }
    return expired;
}

void SessionRegistry::StartExpiry() {
    const std::lock_guard guard(lock_);
    if (running_) {
        return;
    }
    running_ = true;
    // A new generation makes a thread from an earlier start, still waiting for lock_ after a stop,
    // see itself as stopped even though running_ is true again.
    ++generation_;
    try {
        expiryThread_ = std::thread(&SessionRegistry::RunExpiry, this, generation_);
    } catch (...) {
        running_ = false;
        throw;
    }
}

void SessionRegistry::StopExpiry() {
    std::thread expiry;
    {
        const std::lock_guard guard(lock_);
        running_ = false;
        expiry = std::move(expiryThread_);
        wake_.notify_all();
    }
    if (!expiry.joinable()) {
        return;
    }
    // On the expiry thread itself, join would throw, so the thread is detached instead.
    if (expiry.get_id() == std::this_thread::get_id()) {
        expiry.detach();
    } else {
        expiry.join();
    }
}

void SessionRegistry::RunExpiry(std::uint64_t generation) {
    std::unique_lock guard(lock_);
    const auto stopped = [&] { return !running_ || generation_ != generation; };
    while (!stopped()) {
        // A steady deadline: a change of the wall clock neither shortens nor stretches a
        // period, and a spurious wake-up does not count as one.
        const auto deadline = std::chrono::steady_clock::now() + period_;
        // wait_until returns true only when a stop was requested; false means the deadline passed
        // with the thread still wanted.
        if (wake_.wait_until(guard, deadline, stopped)) {
            break;
        }
        ExpiredSessions expired;
        try {
            expired = AdvanceTickLocked();
        } catch (const std::bad_alloc&) {
            // The sessions stay in the map and expire at the next period.
            continue;
        }
        // The lock is released around the clean-up hand-off so that engine work never runs under
        // lock_, and the loop condition is checked again after relocking.
        guard.unlock();
        StartCleanUps(expired);
        guard.lock();
    }
}

}  // namespace pellan
