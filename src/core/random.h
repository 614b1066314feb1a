#pragma once
// Injectable randomness: jitter, sampling and ids. Keys and nonces use secureRandomBytes instead.
#include <QByteArray>
#include <cstdint>
#include <random>

namespace qn {

class RandomSource {
public:
    virtual ~RandomSource() = default;
    virtual double nextDouble() = 0;              // [0, 1)
    virtual uint32_t nextUInt(uint32_t bound) = 0;  // [0, bound)
    static RandomSource& instance();
    static void setInstance(RandomSource* source);  // nullptr restores the system source
};

class SystemRandom final : public RandomSource {
public:
    double nextDouble() override;
    uint32_t nextUInt(uint32_t bound) override;
};

class SeededRandom final : public RandomSource {
public:
    explicit SeededRandom(uint64_t seed) : _engine(seed) {}
    double nextDouble() override { return std::uniform_real_distribution<double>(0.0, 1.0)(_engine); }
    uint32_t nextUInt(uint32_t bound) override {
        return bound == 0 ? 0 : std::uniform_int_distribution<uint32_t>(0, bound - 1)(_engine);
    }

private:
    std::mt19937_64 _engine;
};

} // namespace qn
