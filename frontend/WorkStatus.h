#pragma once

#include <new>
#include <utility>

#include "engine/frame/EngineStatus.h"
#include "frontend/JsonHelpers.h"

namespace pellan {

// Runs work that answers a page and may raise the JSON helpers' exceptions or std::bad_alloc.
// Nothing may reach the dispatcher: a JSON failure is GeneralFailure, running out of memory
// OutOfMemory, and whatever else failed is reported as GeneralFailure too.
template <typename Work>
EngineStatus StatusOfWork(Work&& work) noexcept {
    try {
        return std::forward<Work>(work)();
    } catch (const JSONOperationException&) {
        return status::GeneralFailure;
    } catch (const std::bad_alloc&) {
        return status::OutOfMemory;
    } catch (...) {
        return status::GeneralFailure;
    }
}

}  // namespace pellan
