#pragma once

#include <cstdint>

#include "hostlink/endpoint/CpTypes.h"

namespace Quolm::VESKA::Common {

// Builds an endpoint over the host's socket and starts its reader. Returns kCpOk with the
// endpoint's table in `object`, kCpHostNotInstalled when the host service is not installed, and
// kCpFailed otherwise; on failure `object` is null and nothing is left running. The callbacks
// are kept, not copied, until CpDestroy.
std::int32_t CpCreate(CpCallbacks* callbacks, CpObject** object);

// Stops the reader, reports the link down and frees the endpoint. Must not be called from a
// callback. A null table does nothing.
void CpDestroy(CpObject* object);

}  // namespace Quolm::VESKA::Common
