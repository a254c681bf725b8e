#pragma once

#include <string_view>

namespace pellan {

enum class EventType { Information, Error };

// The system's log of service events. Each entry comes from the service's own source and
// carries two insertion strings: the service name and the message. Failures are not reported:
// a service that cannot log still has to run.
class EventLog {
  public:
    virtual ~EventLog() = default;
    virtual void Report(EventType type, std::string_view serviceName,
                        std::string_view message) noexcept = 0;
};

}  // namespace pellan
