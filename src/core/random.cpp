/*
 * Hands out the process-wide random source: the one set by setInstance, or a system source built
 * on first use. The set pointer is not owned, so its object must outlive its use.
 */
#include "core/random.h"

#include <QRandomGenerator>

namespace qn {
namespace {
RandomSource* g_random = nullptr;
}

RandomSource& RandomSource::instance() {
    static SystemRandom system;
    return g_random ? *g_random : system;
}
void RandomSource::setInstance(RandomSource* source) { g_random = source; }

double SystemRandom::nextDouble() { return QRandomGenerator::global()->generateDouble(); }
uint32_t SystemRandom::nextUInt(uint32_t bound) {
    return bound == 0 ? 0 : QRandomGenerator::global()->bounded(bound);
}

} // namespace qn
