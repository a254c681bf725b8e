/*
 * Creates and destroys endpoints for callers that hold only a table. CpCreate checks that the host
 * service is installed, builds an endpoint over a socket transport, starts it and hands out its
 * table. CpDestroy maps the table back to the endpoint, stops it, then frees it.
 */
#include "hostlink/transport/CpFactory.h"

#include <memory>

#include "hostlink/endpoint/CpImplementation.h"
#include "hostlink/transport/NamedPipesCommunicator.h"
#include "platform/HostService.h"

namespace Quolm::VESKA::Common {

std::int32_t CpCreate(CpCallbacks* callbacks, CpObject** object) {
    if (object == nullptr) {
        return kCpFailed;
    }
    *object = nullptr;
    try {
        if (!pellan::HostServiceInstalled()) {
            return kCpHostNotInstalled;
        }
        auto endpoint = std::make_unique<CpImplementation>(
            std::make_unique<NamedPipesCommunicator>(), callbacks);
        // If construction or Start throws, the unique_ptr still owns the endpoint and frees it
        // before the catch returns kCpFailed, with object left null.
        endpoint->Start();
        *object = endpoint.release()->Object();
        return kCpOk;
    } catch (...) {
        return kCpFailed;
    }
}

void CpDestroy(CpObject* object) {
    CpImplementation* endpoint = CpImplementation::FromObject(object);
    if (endpoint == nullptr) {
        return;
    }
    endpoint->Stop();
    delete endpoint;  // released from its owner by CpCreate: the table is all the caller holds
}

}  // namespace Quolm::VESKA::Common
