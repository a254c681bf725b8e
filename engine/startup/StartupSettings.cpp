#include "engine/startup/StartupSettings.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

#include "engine/frame/EngineSettings.h"
#include "engine/frame/EngineState.h"
#include "frontend/ServiceFolders.h"

namespace pellan {
namespace {

// The UTF-16 text "*" with its terminator: every https URL is allowed.
constexpr char16_t kAllowAllEntry[] = u"*";

// Settings are stored as the bytes of UTF-16LE text; this platform keeps char16_t that way.
static_assert(sizeof(char16_t) == 2);

EngineStatus Store(std::uint32_t number, const void* bytes, std::size_t length) {
    return IsError(SetEngineSetting(number, bytes, length)) ? status::GeneralFailure : kSuccess;
}

// A UTF-16 text with its terminator.
EngineStatus StoreText(std::uint32_t number, const std::u16string& text) {
    return Store(number, text.c_str(), (text.size() + 1) * sizeof(char16_t));
}

using Lookup = EngineStatus (*)(std::u16string&) noexcept;

// A look-up that must give a non-empty text.
EngineStatus LookUp(Lookup lookup, std::u16string& text) {
    if (IsError(lookup(text)) || text.empty()) {
        return status::GeneralFailure;
    }
    return kSuccess;
}

}  // namespace

EngineStatus StoreStartupSettings() noexcept {
    try {
        EngineStatus status =
            Store(setting::UrlAllowListFirst, kAllowAllEntry, sizeof(kAllowAllEntry));
        if (IsError(status)) {
            return status;
        }
        std::u16string text;
        // The program directory may be empty: the service code can sit directly under "/".
        if (IsError(GetProgramDirectory(text))) {
            return status::GeneralFailure;
        }
        status = StoreText(setting::ProgramDirectory, text);
        if (IsError(status)) {
            return status;
        }
        text.clear();
        status = LookUp(&GetDataDirectory, text);
        if (!IsError(status)) {
            status = StoreText(setting::DataDirectory, text);
        }
        if (IsError(status)) {
            return status;
        }
        text.clear();
        status = LookUp(&GetFolderName, text);
        if (IsError(status)) {
            return status;
        }
        // N bytes for N characters, not 2N: the device binding value is derived from exactly
        // these bytes, so every sealed blob depends on them.
        status = Store(setting::FolderName, text.data(), text.size());
        if (IsError(status)) {
            return status;
        }
        SecureBuffer guid;
        // A value with nothing before its terminator identifies no machine.
        if (IsError(ReadMachineGuid(guid)) || guid.TextView().empty()) {
            return status::GeneralFailure;
        }
        return Store(setting::MachineGuid, guid.data(), guid.size());
    } catch (const std::bad_alloc&) {
        return status::GeneralFailure;
    }
}

}  // namespace pellan
