#pragma once

namespace pellan {

// Makes the JSON library wipe every block it releases. Parsed request bodies and serialised
// replies carry plaintext values and tokens, and the library frees its own copies of them (its
// growing text buffers among them) without clearing them. The blocks stay ordinary malloc
// blocks, so values created before the call are still released correctly. Idempotent; runs
// before main for any program that links the JSON helpers.
void InstallJsonWipingMemory() noexcept;

}  // namespace pellan
