/*
 * Looks up precomputed sines and cosines: the input picks a row, and each lookup returns that
 * row's entries for its angle.
 */
#include "kinematics/trig_table.h"

#include <iterator>

#include "kinematics/int32_math.h"

namespace kestrel {
namespace {

// Filled by position, so the fields must keep the order the generator prints; swapped doubles
// would still compile.
struct Row {
    double TiltSine;
    double PitchSine;
    double PitchCosine;
    double RollSine;
    double RollCosine;
};

// Rows by input + 1024.
constexpr Row Rows[] = {
#include "kinematics/trig_table.inc"
};
static_assert(std::size(Rows) == 2 * PoseInputMax + 1, "one row for every input");

// Input -1024 reads row 0, 0 reads row 1024 and 1024 reads row 2048.
const Row& RowOf(std::int32_t v) noexcept {
    return Rows[ClampInt32(v, -PoseInputMax, PoseInputMax) + PoseInputMax];
}

} // namespace

double TiltSine(std::int32_t v) noexcept {
    return RowOf(v).TiltSine;
}

SineCosine PitchSineCosine(std::int32_t u) noexcept {
    const Row& r = RowOf(u);
    return {r.PitchSine, r.PitchCosine};
}

SineCosine RollSineCosine(std::int32_t v) noexcept {
    const Row& r = RowOf(v);
    return {r.RollSine, r.RollCosine};
}

} // namespace kestrel
