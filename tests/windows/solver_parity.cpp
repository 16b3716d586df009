// The solvers' results on Windows against those on Linux. Built twice from
// this one file: for Windows (the Windows suite build) it prints its table; on
// Linux it works the same table out and compares it with the Windows one.
//
//   solver_parity table             the table, on stdout
//   solver_parity compare FILE      exit 0 when FILE holds the same pulses
//
// The solvers take every sine and cosine from kinematics/trig_table.inc by
// input, so the two platforms agree by construction: the table rows (each
// looked-up sine and cosine of every angle the solvers can be given, a pose
// input being an integer in -1024..1024) and the pulses over whole sweeps of
// the inputs, as one hash a row, at the sample stroke and at the widest the
// settings allow, where a last-bit difference moves a pulse soonest, must
// come out the same, line for line. The C libraries' own sin and cos of the
// same angles (glibc's, MinGW-w64's) are listed too and only reported: they
// do differ in the last bit, and no solver uses them.
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "kinematics/six_actuator.h"
#include "kinematics/stroke.h"
#include "kinematics/three_actuator.h"
#include "kinematics/trig_table.h"

namespace kestrel {
namespace {

std::uint64_t Bits(double d) {
    std::uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

// FNV-1a over the pulses of a row.
struct RowHash {
    std::uint64_t H = 14695981039346656037u;
    void Add(const ActuatorPulses& p) {
        for (std::int32_t x : p)
            for (int i = 0; i < 4; ++i) {
                H ^= (static_cast<std::uint32_t>(x) >> (8 * i)) & 0xFFu;
                H *= 1099511628211u;
            }
    }
};

std::string Line(const char* format, auto... args) {
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, format, args...);
    return buffer;
}

std::vector<std::string> Table() {
    std::vector<std::string> out;
    for (std::int32_t v = -PoseInputMax; v <= PoseInputMax; ++v) {
        const SineCosine pitch = PitchSineCosine(v), roll = RollSineCosine(v);
        out.push_back(Line("table %d tilt %016" PRIx64 " pitch %016" PRIx64 " %016" PRIx64
                           " roll %016" PRIx64 " %016" PRIx64,
                           v, Bits(TiltSine(v)), Bits(pitch.Sine), Bits(pitch.Cosine),
                           Bits(roll.Sine), Bits(roll.Cosine)));
        // Roll and yaw share one scale; pitch has its own.
        const std::pair<const char*, double> angles[] = {{"pitch", PitchAngleOfInput(v)},
                                                         {"roll", RollAngleOfInput(v)},
                                                         {"tilt", TiltAngleOfInput(v)}};
        for (const auto& [name, a] : angles)
            out.push_back(Line("libm %s %d %016" PRIx64 " %016" PRIx64, name, v, Bits(std::sin(a)),
                               Bits(std::cos(a))));
    }

    const Stroke strokes[] = {{0, 20000}, {-2000000000, 2000000000}};
    for (const Stroke& s : strokes) {
        // Attitude over every pitch and roll, level and raised; the handle
        // solver takes the same sines through the same heights.
        for (std::int32_t z : {0, 300})
            for (std::int32_t u = -PoseInputMax; u <= PoseInputMax; ++u) {
                RowHash row;
                for (std::int32_t v = -PoseInputMax; v <= PoseInputMax; ++v) {
                    MotionInputs in;
                    in.PoseZ = z;
                    in.PoseU = u;
                    in.PoseV = v;
                    ActuatorPulses pulses{};
                    SolveAttitude(in, s, pulses);
                    row.Add(pulses);
                }
                out.push_back(
                    Line("attitude %d..%d z=%d u=%d %016" PRIx64, s.Bottom, s.Top, z, u, row.H));
            }
        // Six legs: every pitch, and every yaw, each against a sweep of roll.
        for (bool yaw : {false, true})
            for (std::int32_t a = -PoseInputMax; a <= PoseInputMax; ++a) {
                RowHash row;
                for (std::int32_t v = -PoseInputMax; v <= PoseInputMax; v += 8) {
                    MotionInputs in;
                    (yaw ? in.PoseW : in.PoseU) = a;
                    in.PoseV = v;
                    ActuatorPulses pulses{};
                    SolveSixActuatorLegs(in, s, pulses);
                    row.Add(pulses);
                }
                out.push_back(Line("six %d..%d %s=%d %016" PRIx64, s.Bottom, s.Top, yaw ? "w" : "u",
                                   a, row.H));
            }
        // Whole poses, every input at once, from a fixed seed; the generator
        // and the distribution's arithmetic are the same on both platforms.
        std::mt19937 random(20261216);
        for (int block = 0; block < 200; ++block) {
            RowHash row;
            for (int i = 0; i < 100; ++i) {
                MotionInputs in;
                for (std::int32_t* f :
                     {&in.PoseX, &in.PoseY, &in.PoseZ, &in.PoseU, &in.PoseV, &in.PoseW})
                    *f = static_cast<std::int32_t>(random() % 2049) - PoseInputMax;
                ActuatorPulses pulses{};
                SolveSixActuatorLegs(in, s, pulses);
                row.Add(pulses);
            }
            out.push_back(Line("poses %d..%d block=%d %016" PRIx64, s.Bottom, s.Top, block, row.H));
        }
    }
    return out;
}

// Distance in units in the last place between two finite doubles.
std::uint64_t Ulps(std::uint64_t a, std::uint64_t b) {
    // Map the sign-magnitude bits onto a line where neighbours differ by one.
    const auto line = [](std::uint64_t x) {
        return (x >> 63) != 0 ? 0x8000000000000000u - (x & 0x7FFFFFFFFFFFFFFFu)
                              : 0x8000000000000000u + x;
    };
    const std::uint64_t x = line(a), y = line(b);
    return x > y ? x - y : y - x;
}

int Compare(const char* path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "cannot read %s\n", path);
        return 2;
    }
    std::vector<std::string> theirs;
    for (std::string line; std::getline(file, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        theirs.push_back(line);
    }
    const std::vector<std::string> ours = Table();
    if (theirs.size() != ours.size()) {
        std::printf("FAIL: %zu lines from Windows, %zu here\n", theirs.size(), ours.size());
        return 1;
    }
    int values = 0, lastBit = 0, wider = 0, rows = 0, rowsDiffering = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) {
        const std::string& a = ours[i];
        const std::string& b = theirs[i];
        if (a.rfind("libm ", 0) != 0) {
            ++rows;
            if (a != b && ++rowsDiffering <= 20)
                std::printf("differ: Linux %s, Windows %s\n", a.c_str(), b.c_str());
            continue;
        }
        char name[16], nameB[16];
        int v = 0, vB = 0;
        std::uint64_t sinA = 0, cosA = 0, sinB = 0, cosB = 0;
        if (std::sscanf(a.c_str(), "libm %15s %d %" SCNx64 " %" SCNx64, name, &v, &sinA, &cosA) !=
                4 ||
            std::sscanf(b.c_str(), "libm %15s %d %" SCNx64 " %" SCNx64, nameB, &vB, &sinB, &cosB) !=
                4 ||
            std::strcmp(name, nameB) != 0 || v != vB) {
            std::printf("FAIL: line %zu: '%s' against '%s'\n", i + 1, a.c_str(), b.c_str());
            return 1;
        }
        for (const auto& [what, x, y] :
             {std::tuple{"sin", sinA, sinB}, std::tuple{"cos", cosA, cosB}}) {
            ++values;
            const std::uint64_t d = Ulps(x, y);
            if (d == 0) continue;
            ++(d == 1 ? lastBit : wider);
            std::printf("libm %s(%s %d): Linux %016" PRIx64 ", Windows %016" PRIx64 " (%" PRIu64
                        " ulp)\n",
                        what, name, v, x, y, d);
        }
    }
    std::printf("the C libraries' own sin and cos at %d angles (unused by the solvers): %d of the "
                "%d values differ in the last bit, %d by more\n",
                values / 2, lastBit, values, wider);
    std::printf("the solvers' sines and cosines and their pulses: %d of %d rows differ\n",
                rowsDiffering, rows);
    return rowsDiffering == 0 ? 0 : 1;
}

} // namespace
} // namespace kestrel

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "table") == 0) {
        for (const std::string& line : kestrel::Table())
            std::printf("%s\n", line.c_str());
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "compare") == 0) return kestrel::Compare(argv[2]);
    std::fprintf(stderr, "usage: %s table | compare FILE\n", argv[0]);
    return 2;
}
