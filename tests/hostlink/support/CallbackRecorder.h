/*
 * Records each callback an endpoint makes through a CpCallbacks table, so tests can wait for the
 * callbacks and inspect them. The constructor points the table's context at the recorder and fills
 * its slots with static functions. Each of these recovers the recorder from the context, appends a
 * record under the mutex and wakes every waiter. Tests hand table() to the endpoint, block in a
 * Wait method through WaitUntil, and then take copies of the records. The table holds a pointer to
 * this recorder, so the recorder must outlive any use of the table.
 */
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "hostlink/endpoint/CpTypes.h"
#include "tests/hostlink/support/LinkFixture.h"

namespace Quolm::VESKA::Common::testing {

// Records every callback the endpoint makes, for tests to wait on and inspect.
class CallbackRecorder {
  public:
    struct RequestCall {
        bool command = false;
        std::uint32_t id = 0;
        std::string method, path, headers, body;
    };
    struct ConnectionCall {
        std::string what;  // "open", "close" or "data"
        std::uint64_t handle = 0;
        std::string text;  // destination, close reason or data
    };

    CallbackRecorder() {
        // The static callbacks have no this pointer, so Self casts this context back to find the
        // recorder.
        table_.context = this;
        table_.CommandRequestArrived = &Command;
        table_.AuthorizationRequestArrived = &Authorization;
        table_.ConnectionOpened = &Opened;
        table_.ConnectionClosed = &Closed;
        table_.ConnectionDataArrived = &Data;
        table_.LinkStateChanged = &State;
    }

    CpCallbacks* table() { return &table_; }

    // Each accessor returns a copy taken under the lock, so a test can read it while callbacks
    // keep arriving on other threads.
    std::vector<std::int32_t> states() {
        std::lock_guard guard(lock_);
        return states_;
    }
    std::vector<RequestCall> requests() {
        std::lock_guard guard(lock_);
        return requests_;
    }
    std::vector<ConnectionCall> connectionCalls() {
        std::lock_guard guard(lock_);
        return connections_;
    }

    // Returns false if fewer than count state changes arrive within WaitUntil's default wait of
    // kGenerous, ten seconds.
    bool WaitForStates(std::size_t count) {
        return WaitUntil(lock_, changed_, [&] { return states_.size() >= count; });
    }
    // Any request with this id counts, whether it came in as a command or as an authorization.
    bool WaitForRequest(std::uint32_t id) {
        return WaitUntil(lock_, changed_, [&] {
            for (const auto& call : requests_) {
                if (call.id == id) {
                    return true;
                }
            }
            return false;
        });
    }
    bool WaitForConnectionCalls(std::size_t count) {
        return WaitUntil(lock_, changed_, [&] { return connections_.size() >= count; });
    }

  private:
    static CallbackRecorder& Self(CpCallbacks* table) {
        return *static_cast<CallbackRecorder*>(table->context);
    }
    // Every change wakes all waiters, and each Wait predicate rechecks only its own condition, so
    // threads waiting for other records go back to sleep.
    template <typename Update>
    void Change(Update update) {
        std::lock_guard guard(lock_);
        update();
        changed_.notify_all();
    }
    // Copies method, path, headers and body into strings so that a record does not depend on the
    // caller's buffers after the call returns. The body is taken by length, so zero bytes inside
    // it are kept. It always returns 0.
    static std::int32_t Request(bool command, std::uint32_t id, const char* method,
                                const char* path, const char* headers, std::uint32_t length,
                                const std::uint8_t* body, CpCallbacks* table) {
        Self(table).Change([&] {
            Self(table).requests_.push_back(
                {command, id, method, path, headers,
                 std::string(reinterpret_cast<const char*>(body), length)});
        });
        return 0;
    }
    static std::int32_t Command(std::uint32_t id, const char* method, const char* path,
                                const char* headers, std::uint32_t length, const std::uint8_t* body,
                                CpCallbacks* table) {
        return Request(true, id, method, path, headers, length, body, table);
    }
    static std::int32_t Authorization(std::uint32_t id, const char* method, const char* path,
                                      const char* headers, std::uint32_t length,
                                      const std::uint8_t* body, CpCallbacks* table) {
        return Request(false, id, method, path, headers, length, body, table);
    }
    // The unnamed byte and word arguments are dropped; only the handle and the destination are
    // recorded.
    static std::int32_t Opened(std::uint64_t handle, std::uint8_t, std::uint64_t,
                               const char* destination, CpCallbacks* table) {
        Self(table).Change([&] {
            Self(table).connections_.push_back({"open", handle, destination});
        });
        return 0;
    }
    // The two texts are joined into one field, so "x" and "gone" are recorded as "xgone".
    static std::int32_t Closed(std::uint64_t handle, const char* empty, const char* reason,
                               CpCallbacks* table) {
        Self(table).Change([&] {
            Self(table).connections_.push_back({"close", handle, std::string(empty) + reason});
        });
        return 0;
    }
    // The payload is copied by length, so binary data containing zero bytes survives intact.
    static std::int32_t Data(std::uint64_t handle, std::uint32_t length, const std::uint8_t* data,
                             CpCallbacks* table) {
        Self(table).Change([&] {
            Self(table).connections_.push_back(
                {"data", handle, std::string(reinterpret_cast<const char*>(data), length)});
        });
        return 0;
    }
    static std::int32_t State(std::int32_t state, CpCallbacks* table) {
        Self(table).Change([&] { Self(table).states_.push_back(state); });
        return 0;
    }

    CpCallbacks table_{};
    // Guards all three vectors below; both the callbacks and the accessors take it.
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::int32_t> states_;
    std::vector<RequestCall> requests_;
    std::vector<ConnectionCall> connections_;
};

}  // namespace Quolm::VESKA::Common::testing
