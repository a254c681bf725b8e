#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "platform/EventLog.h"

namespace pellan {

// Set to a non-empty value, this variable makes every event entry go to standard error as well,
// so that a service run in the foreground (or under a test) shows what it reports.
inline constexpr const char* kEventLogToStderrVariable = "QUOLM_LOG_STDERR";

// The text of one entry: the two insertion strings, the service name and the message.
std::string EventEntryText(std::string_view serviceName, std::string_view message);

// Event entries through syslog(3): the service name is the ident, the facility LOG_DAEMON, an
// information entry LOG_INFO and an error entry LOG_ERR. The log is opened for each entry and
// closed after it, as an event source is registered and deregistered around each report.
class SyslogEventLog final : public EventLog {
  public:
    void Report(EventType type, std::string_view serviceName,
                std::string_view message) noexcept override;

  private:
    // openlog keeps a pointer to the ident and one global connection.
    std::mutex lock_;
};

}  // namespace pellan
