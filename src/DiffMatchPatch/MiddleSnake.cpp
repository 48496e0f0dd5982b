#include "DiffMatchPatch/MiddleSnake.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TQ_DIFF_HAVE_AVX2_PATH 1
#endif

namespace TessalineQuillmere::DiffMatchPatch {

namespace {

std::uint64_t Load4(const char16_t* at) {
    std::uint64_t units;
    std::memcpy(&units, at, sizeof units);
    return units;
}

// Length of the common run of a[0...] and b[0...], at most `limit`, four units per step.
std::int32_t RunForward(const char16_t* a, const char16_t* b, std::int32_t limit) {
    std::int32_t run = 0;
    for (; run + 4 <= limit; run += 4) {
        if (const std::uint64_t difference = Load4(a + run) ^ Load4(b + run))
            return run + std::countr_zero(difference) / 16;
    }
    while (run < limit && a[run] == b[run])
        ++run;
    return run;
}

// The common run of the units before aEnd and bEnd, at most `limit`.
std::int32_t RunBackward(const char16_t* aEnd, const char16_t* bEnd, std::int32_t limit) {
    std::int32_t run = 0;
    for (; run + 4 <= limit; run += 4) {
        if (const std::uint64_t difference = Load4(aEnd - run - 4) ^ Load4(bEnd - run - 4))
            return run + std::countl_zero(difference) / 16;
    }
    while (run < limit && aEnd[-run - 1] == bEnd[-run - 1])
        ++run;
    return run;
}

// The furthest x reached on each diagonal of one walk, indexed by the diagonal's offset
// s = k + maxD. Even and odd offsets live in separate rows: one step of the walk reads the
// other row only, and reads and writes it contiguously, eight diagonals at a time.
class Frontier {
public:
    static constexpr std::int32_t kPadding = 16;  // -1 cells around each row

    Frontier(std::int32_t* storage, std::int32_t rowLength)
        : rows_{storage + kPadding, storage + rowLength + 3 * kPadding} {}

    static std::size_t StorageFor(std::int32_t rowLength) {
        return 2 * static_cast<std::size_t>(rowLength + 2 * kPadding);
    }

    std::int32_t& At(std::int32_t s) { return rows_[s & 1][s >> 1]; }
    std::int32_t* Row(std::int32_t parity) { return rows_[parity]; }

private:
    std::int32_t* rows_[2];
};

struct Grid {
    const char16_t* a;
    const char16_t* b;
    std::int32_t lengthA;
    std::int32_t lengthB;
    std::int32_t delta;    // lengthA - lengthB
    std::int32_t vOffset;  // maxD
    std::int32_t vLength;  // 2 * maxD
};

struct Walk {
    Frontier own;
    Frontier other;
    std::int32_t kStart = 0;  // diagonals already known to leave the grid at either end
    std::int32_t kEnd = 0;
};

// One diagonal of one step of the walk, as the published library does it. True when the
// paths meet there.
template <bool Reverse>
bool StepDiagonal(const Grid& grid, Walk& walk, bool checkMeeting, std::int32_t k,
                  SplitPoint& split) {
    const std::int32_t s = grid.vOffset + k;
    // Down from diagonal k+1 or right from k-1, whichever reaches further; a missing
    // neighbour reads -1, which gives the published choice at the outermost diagonals too.
    std::int32_t x = std::max(walk.own.At(s - 1) + 1, walk.own.At(s + 1));
    std::int32_t y = x - k;
    if (x < grid.lengthA && y < grid.lengthB) {
        const std::int32_t limit = std::min(grid.lengthA - x, grid.lengthB - y);
        const std::int32_t run = Reverse
            ? RunBackward(grid.a + grid.lengthA - x, grid.b + grid.lengthB - y, limit)
            : RunForward(grid.a + x, grid.b + y, limit);
        x += run;
        y += run;
    }
    walk.own.At(s) = x;
    if (x > grid.lengthA) {
        walk.kEnd += 2;  // ran off the right (forward) or left (reverse) of the graph
    } else if (y > grid.lengthB) {
        walk.kStart += 2;  // ran off the bottom or the top
    } else if (checkMeeting) {
        const std::int32_t otherS = grid.vOffset + grid.delta - k;
        if (otherS >= 0 && otherS < grid.vLength) {
            const std::int32_t otherX = walk.other.At(otherS);
            // The forward x and the mirrored reverse x overlap.
            if (otherX != -1 && x + otherX >= grid.lengthA) {
                split = Reverse ? SplitPoint{otherX, otherX - (grid.delta - k)} : SplitPoint{x, y};
                return true;
            }
        }
    }
    return false;
}

template <bool Reverse>
bool StepScalar(const Grid& grid, Walk& walk, bool checkMeeting, std::int32_t d, SplitPoint& split) {
    for (std::int32_t k = -d + walk.kStart; k <= d - walk.kEnd; k += 2) {
        if (StepDiagonal<Reverse>(grid, walk, checkMeeting, k, split))
            return true;
    }
    return false;
}

#ifdef TQ_DIFF_HAVE_AVX2_PATH

// Up to eight diagonals k, k+2, ..., k+2(count-1) at once, when none of them extends a snake,
// leaves the grid or meets the other walk (by far the usual case). False, with nothing
// written, otherwise.
template <bool Reverse>
__attribute__((target("avx2"))) bool StepEight(const Grid& grid, Walk& walk, bool checkMeeting,
                                                std::int32_t k, std::int32_t count) {
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i active = _mm256_cmpgt_epi32(_mm256_set1_epi32(count), lanes);
    const std::int32_t s = grid.vOffset + k;
    // The padding around the rows keeps these loads inside the storage for any count.
    const std::int32_t* neighbours = walk.own.Row((s & 1) ^ 1);
    const __m256i left = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(neighbours + ((s - 1) >> 1)));
    const __m256i right = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(neighbours + ((s + 1) >> 1)));
    const __m256i x = _mm256_max_epi32(_mm256_add_epi32(left, _mm256_set1_epi32(1)), right);
    const __m256i diagonals = _mm256_add_epi32(_mm256_set1_epi32(k), _mm256_add_epi32(lanes, lanes));
    const __m256i y = _mm256_sub_epi32(x, diagonals);
    const __m256i lengthA = _mm256_set1_epi32(grid.lengthA);
    const __m256i lengthB = _mm256_set1_epi32(grid.lengthB);

    const __m256i inGrid = _mm256_and_si256(
        active, _mm256_and_si256(_mm256_cmpgt_epi32(lengthA, x), _mm256_cmpgt_epi32(lengthB, y)));
    // The next unit of each text on every diagonal still inside the grid.
    const __m256i indexA = Reverse ? _mm256_sub_epi32(_mm256_sub_epi32(lengthA, x), _mm256_set1_epi32(1)) : x;
    const __m256i indexB = Reverse ? _mm256_sub_epi32(_mm256_sub_epi32(lengthB, y), _mm256_set1_epi32(1)) : y;
    const __m256i low = _mm256_set1_epi32(0xFFFF);
    const __m256i unitA = _mm256_and_si256(low, _mm256_mask_i32gather_epi32(
        _mm256_setzero_si256(), reinterpret_cast<const int*>(grid.a), indexA, inGrid, 2));
    const __m256i unitB = _mm256_and_si256(low, _mm256_mask_i32gather_epi32(
        _mm256_setzero_si256(), reinterpret_cast<const int*>(grid.b), indexB, inGrid, 2));
    __m256i special = _mm256_and_si256(inGrid, _mm256_cmpeq_epi32(unitA, unitB));
    special = _mm256_or_si256(special, _mm256_and_si256(active, _mm256_or_si256(
        _mm256_cmpgt_epi32(x, lengthA), _mm256_cmpgt_epi32(y, lengthB))));

    if (checkMeeting) {
        // The other walk's diagonals delta-k, delta-k-2, ...: one of its rows, read backwards.
        const std::int32_t otherFirst = grid.vOffset + grid.delta - k;
        const std::int32_t otherLast = otherFirst - 2 * (count - 1);
        if (otherLast >= 0 && otherFirst < grid.vLength) {
            const std::int32_t* otherRow = walk.other.Row(otherFirst & 1) + (otherFirst >> 1) - 7;
            const __m256i otherX = _mm256_permutevar8x32_epi32(
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(otherRow)),
                _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
            const __m256i unreached = _mm256_cmpeq_epi32(otherX, _mm256_set1_epi32(-1));
            const __m256i meets = _mm256_cmpgt_epi32(_mm256_add_epi32(x, otherX),
                                                     _mm256_sub_epi32(lengthA, _mm256_set1_epi32(1)));
            special = _mm256_or_si256(special, _mm256_and_si256(active, _mm256_andnot_si256(unreached, meets)));
        } else if (otherFirst >= 0 && otherLast < grid.vLength) {
            return false;  // partly outside the other walk's range: leave it to the scalar step
        }
    }
    if (!_mm256_testz_si256(special, special))
        return false;
    _mm256_maskstore_epi32(walk.own.Row(s & 1) + (s >> 1), active, x);
    return true;
}

template <bool Reverse>
__attribute__((target("avx2"))) bool StepVector(const Grid& grid, Walk& walk, bool checkMeeting,
                                                 std::int32_t d, SplitPoint& split) {
    std::int32_t k = -d + walk.kStart;
    while (k <= d - walk.kEnd) {
        const std::int32_t count = std::min<std::int32_t>(8, (d - walk.kEnd - k) / 2 + 1);
        if (StepEight<Reverse>(grid, walk, checkMeeting, k, count)) {
            k += 2 * count;
            continue;
        }
        // The same diagonals one by one; the end may move closer as they go.
        for (const std::int32_t stop = k + 2 * count; k < stop && k <= d - walk.kEnd; k += 2) {
            if (StepDiagonal<Reverse>(grid, walk, checkMeeting, k, split))
                return true;
        }
    }
    return false;
}

bool HasAvx2() {
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
}

#endif

template <bool Reverse>
bool Step(const Grid& grid, Walk& walk, bool checkMeeting, std::int32_t d, SplitPoint& split) {
#ifdef TQ_DIFF_HAVE_AVX2_PATH
    if (HasAvx2())
        return StepVector<Reverse>(grid, walk, checkMeeting, d, split);
#endif
    return StepScalar<Reverse>(grid, walk, checkMeeting, d, split);
}

}  // namespace

std::optional<SplitPoint> FindMiddleSnake(const char16_t* a, std::int32_t lengthA,
                                          const char16_t* b, std::int32_t lengthB,
                                          const std::function<bool()>& outOfTime,
                                          std::vector<std::int32_t>& scratch) {
    const std::int32_t maxD = (lengthA + lengthB + 1) / 2;
    const Grid grid{a, b, lengthA, lengthB, lengthA - lengthB, maxD, 2 * maxD};
    const std::int32_t rowLength = maxD + 1;
    const std::size_t frontierSize = Frontier::StorageFor(rowLength);
    scratch.assign(2 * frontierSize, -1);
    Walk forward{Frontier(scratch.data(), rowLength), Frontier(scratch.data() + frontierSize, rowLength)};
    Walk reverse{Frontier(scratch.data() + frontierSize, rowLength), Frontier(scratch.data(), rowLength)};
    forward.own.At(grid.vOffset + 1) = 0;
    reverse.own.At(grid.vOffset + 1) = 0;
    // With an odd difference in length the forward walk is the one that meets the reverse walk.
    const bool forwardMeets = grid.delta % 2 != 0;
    SplitPoint split{};
    for (std::int32_t d = 0; d < maxD; ++d) {
        // The clock is read every few steps only; reading it costs more than a short step.
        if (d % 16 == 0 && outOfTime())
            break;
        if (Step<false>(grid, forward, forwardMeets, d, split) ||
            Step<true>(grid, reverse, !forwardMeets, d, split))
            return split;
    }
    return std::nullopt;
}

}  // namespace TessalineQuillmere::DiffMatchPatch
