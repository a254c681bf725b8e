#include "platform/SyslogEventLog.h"

#include <syslog.h>

#include <cstdlib>
#include <new>

namespace pellan {

std::string EventEntryText(std::string_view serviceName, std::string_view message) {
    std::string text;
    text.reserve(serviceName.size() + 2 + message.size());
    text.append(serviceName).append(": ").append(message);
    return text;
}

void SyslogEventLog::Report(EventType type, std::string_view serviceName,
                            std::string_view message) noexcept {
    try {
        const std::string ident(serviceName);
        const std::string text = EventEntryText(serviceName, message);
        const char* toStderr = std::getenv(kEventLogToStderrVariable);
        const int options =
            LOG_PID | LOG_NDELAY | (toStderr != nullptr && *toStderr != '\0' ? LOG_PERROR : 0);
        const int priority = type == EventType::Error ? LOG_ERR : LOG_INFO;
        std::lock_guard guard(lock_);
        openlog(ident.c_str(), options, LOG_DAEMON);
        // The text is data, never a format.
        syslog(priority, "%s", text.c_str());
        closelog();
    } catch (const std::bad_alloc&) {
        // An entry that cannot be formed is lost, as one the log refuses would be.
    }
}

}  // namespace pellan
