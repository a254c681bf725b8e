#pragma once

#include "engine/plugins/crypto/RandomSource.h"

namespace pellan {

class DrbgRandomSource final : public RandomSource {
  public:
    void Release() override;
    // Asks the library's default generator to seed itself if it has not yet.
    bool Seeded() override;
};

}  // namespace pellan
