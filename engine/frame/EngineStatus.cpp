/*
 * Maps a bare error code, not a status word, to its name from the shared table: 9 gives
 * "InvalidHandle", while 12 and the status 0x9003 give nullptr.
 */
#include "engine/frame/EngineStatus.h"

namespace pellan {

const char* ErrorCodeName(std::uint32_t code) {
    switch (static_cast<ErrorCode>(code)) {
#define PELLAN_NAME(name, value) \
    case ErrorCode::name:        \
        return #name;
        PELLAN_ERROR_CODES(PELLAN_NAME)
#undef PELLAN_NAME
    }
    return nullptr;
}

}  // namespace pellan
