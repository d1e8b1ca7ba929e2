// Any bytes as each of the stepper controller's answers: every reader stays inside the answer, and numbers
// are never longer than their grammar allows.

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "firmware/core/StepperAnswers.h"

namespace st = fw::stepper;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > st::kMaxAnswer)
        return 0;  // the driver never hands on more
    const st::Answer a{data, size};
    std::uint32_t version = 0, status = 0, all[st::kMotors] = {};
    if (st::firmwareVersion(a, &version) && version > 99)
        std::abort();
    double values[9];
    for (std::size_t at = 0; at < size;) {
        const std::size_t before = at;
        double v = 0;
        if (!st::parseNumber(a, &at, &v))
            break;
        if (at <= before || at > size || std::fabs(v) >= 1e6)
            std::abort();
        (void)st::stored(v);
    }
    (void)st::numbers(a, values, 9);
    for (std::uint32_t m = 0; m <= st::kMotors; ++m) {
        (void)st::motorEcho(a, m);
        (void)st::motorStatus(a, m, &status);
        (void)st::acknowledged(a, m, 'H');
    }
    (void)st::allStatuses(a, all);
    double set = 0;
    std::size_t rest = 0;
    if (st::leadingNumber(a, &set, &rest) && (rest > size || rest < 2))
        std::abort();
    (void)st::autoSave(a);
    return 0;
}
