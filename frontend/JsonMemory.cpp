#include "frontend/JsonMemory.h"

#include <jansson.h>
#include <malloc.h>

#include <cstdlib>

#include "engine/frame/SecureBuffer.h"

namespace pellan {

namespace {

void* PlainMalloc(std::size_t size) {
    return std::malloc(size);
}

// The library does not tell the size of a block it frees; the allocator does.
void WipingFree(void* block) {
    if (block != nullptr) {
        Wipe(block, malloc_usable_size(block));
        std::free(block);
    }
}

}  // namespace

void InstallJsonWipingMemory() noexcept {
    json_set_alloc_funcs(PlainMalloc, WipingFree);
}

}  // namespace pellan
