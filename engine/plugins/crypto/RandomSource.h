#pragma once

namespace pellan {

// The once-per-process set-up of the random generator. OpenSSL's default DRBG is used as is
// (seeded by the operating system, with RDRAND mixed in by the library where the processor has
// it); the set-up only makes sure it is seeded before anything draws from it.
class RandomSource {
  public:
    virtual ~RandomSource() = default;
    virtual void Release() = 0;
    virtual bool Seeded() = 0;

  protected:
    RandomSource() = default;
    RandomSource(const RandomSource&) = delete;
    RandomSource& operator=(const RandomSource&) = delete;
};

}  // namespace pellan
