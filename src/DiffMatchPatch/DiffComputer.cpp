/*
 * Diffs two ranges by recursion: Main cuts off what they share at both ends, Compute picks a way
 * to handle the middle, and half-match, line mode and bisection hand smaller ranges back to Main.
 * Runs carry offsets into the whole texts, so nested calls append straight to the same vector.
 * Line mode is the exception: a second computer diffs strings of line codes, and its runs are
 * converted back before use. The bisection buffer and the cleaner are shared by the nested calls
 * of one computer.
 */
#include "DiffMatchPatch/DiffComputer.h"

#include <unordered_map>

#include "DiffMatchPatch/MiddleSnake.h"
#include "DiffMatchPatch/TextSearch.h"

namespace TessalineQuillmere::DiffMatchPatch {

namespace {

std::u16string_view Slice(std::u16string_view text, std::int32_t begin, std::int32_t end) {
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

// Both texts with every line (up to and including its '\n') replaced by one code unit, equal
// lines by the same one, and where each line starts in its text (plus where the last ends).
struct LineCodes {
    std::u16string chars1;
    std::u16string chars2;
    std::vector<std::int32_t> starts1;
    std::vector<std::int32_t> starts2;
};

// Numbers lines in order of first appearance. One encoder has to take both texts, since equal
// lines get equal codes only through its map, whose keys are views into those texts.
class LineEncoder {
public:
    explicit LineEncoder(std::size_t expectedLines) { codes_.reserve(expectedLines); }

    // Codes start at 1. Past `maxLines` codes the rest of the text becomes one last line, as
    // the published library does to keep room for the second text.
    void Encode(std::u16string_view text, std::int32_t offset, std::size_t maxLines,
                std::u16string& chars, std::vector<std::int32_t>& starts) {
        std::size_t lineStart = 0;
        while (lineStart < text.size()) {
            std::size_t lineEnd = text.find(u'\n', lineStart);
            lineEnd = lineEnd == std::u16string_view::npos ? text.size() : lineEnd + 1;
            std::u16string_view line = text.substr(lineStart, lineEnd - lineStart);
            starts.push_back(offset + static_cast<std::int32_t>(lineStart));
            const auto known = codes_.find(line);
            if (known != codes_.end()) {
                chars.push_back(known->second);
            } else {
                // Only a line not seen before can reach the limit; known lines go on reusing their
                // codes. With a limit of 40000, codes 1 to 39999 stand for single lines and 40000
                // for the whole remainder, after which the loop ends.
                if (nextCode_ == maxLines) {
                    line = text.substr(lineStart);
                    lineEnd = text.size();
                }
                chars.push_back(static_cast<char16_t>(nextCode_));
                codes_.insert_or_assign(line, static_cast<char16_t>(nextCode_));
                ++nextCode_;
            }
            lineStart = lineEnd;
        }
        // This extra entry lets a run that reaches the last line find its end. The text "a\nb" at
        // offset 10 gives starts 10, 12, 13 for two codes.
        starts.push_back(offset + static_cast<std::int32_t>(text.size()));
    }

private:
    std::unordered_map<std::u16string_view, char16_t> codes_;
    std::size_t nextCode_ = 1;  // 0 stays unused, like the published library's blank entry
};

LineCodes EncodeLines(std::u16string_view text1, std::int32_t offset1,
                      std::u16string_view text2, std::int32_t offset2) {
    LineCodes codes;
    LineEncoder encoder(64);
    // Two thirds of the code space for the first text, the rest for the second.
    encoder.Encode(text1, offset1, 40000, codes.chars1, codes.starts1);
    // Numbering continues from the first text. The limit is the largest value char16_t holds, so
    // the casts in Encode do not wrap.
    encoder.Encode(text2, offset2, 65535, codes.chars2, codes.starts2);
    return codes;
}

}  // namespace

// Only views are kept, here and in the cleaner, so both texts must outlive the computer.
DiffComputer::DiffComputer(std::u16string_view text1, std::u16string_view text2,
                           std::optional<Clock::time_point> deadline, bool halfMatch)
    : text1_(text1), text2_(text2), deadline_(deadline), halfMatch_(halfMatch),
      cleaner_(text1, text2) {}

bool DiffComputer::DeadlinePassed() const { return deadline_ && Clock::now() > *deadline_; }

void DiffComputer::Main(std::int32_t begin1, std::int32_t end1, std::int32_t begin2,
                        std::int32_t end2, bool checklines, std::vector<Diff>& out) {
    std::u16string_view a = Slice(text1_, begin1, end1);
    std::u16string_view b = Slice(text2_, begin2, end2);
    if (a == b) {
        if (!a.empty())
            out.push_back(Diff{Operation::EQUAL, begin1, begin2, end1 - begin1});
        return;
    }
    const std::int32_t prefix = CommonPrefix(a, b);
    // The prefix goes before the suffix is measured, so that the two cannot claim the same units.
    // For "aa" and "aaa" the prefix is 2, which leaves nothing for a suffix.
    a.remove_prefix(static_cast<std::size_t>(prefix));
    b.remove_prefix(static_cast<std::size_t>(prefix));
    const std::int32_t suffix = CommonSuffix(a, b);

    // Runs before this index belong to the calling level and are left out of the merge below.
    const std::size_t from = out.size();
    if (prefix != 0)
        out.push_back(Diff{Operation::EQUAL, begin1, begin2, prefix});
    Compute(begin1 + prefix, end1 - suffix, begin2 + prefix, end2 - suffix, checklines, out);
    if (suffix != 0)
        out.push_back(Diff{Operation::EQUAL, end1 - suffix, end2 - suffix, suffix});
    cleaner_.Merge(out, from);
}

void DiffComputer::Compute(std::int32_t begin1, std::int32_t end1, std::int32_t begin2,
                           std::int32_t end2, bool checklines, std::vector<Diff>& out) {
    const std::int32_t length1 = end1 - begin1;
    const std::int32_t length2 = end2 - begin2;
    if (length1 == 0) {
        out.push_back(Diff{Operation::INSERT, begin1, begin2, length2});
        return;
    }
    if (length2 == 0) {
        out.push_back(Diff{Operation::DELETE, begin1, begin2, length1});
        return;
    }

    const bool firstLonger = length1 > length2;
    const std::u16string_view text1 = Slice(text1_, begin1, end1);
    const std::u16string_view text2 = Slice(text2_, begin2, end2);
    const std::u16string_view longText = firstLonger ? text1 : text2;
    const std::u16string_view shortText = firstLonger ? text2 : text1;
    const std::size_t found = longText.find(shortText);
    if (found != std::u16string_view::npos) {
        // The shorter text lies inside the longer one.
        const auto at = static_cast<std::int32_t>(found);
        // For "xaby" against "ab", at is 1 and the runs are DELETE 1, EQUAL 2, DELETE 4 - 1 - 2 =
        // 1. The second deletion sits at end2 because the whole shorter range lies before it.
        if (firstLonger) {
            out.push_back(Diff{Operation::DELETE, begin1, begin2, at});
            out.push_back(Diff{Operation::EQUAL, begin1 + at, begin2, length2});
            out.push_back(Diff{Operation::DELETE, begin1 + at + length2, end2, length1 - at - length2});
        } else {
            out.push_back(Diff{Operation::INSERT, begin1, begin2, at});
            out.push_back(Diff{Operation::EQUAL, begin1, begin2 + at, length1});
            out.push_back(Diff{Operation::INSERT, end1, begin2 + at + length1, length2 - at - length1});
        }
        return;
    }
    if (shortText.size() == 1) {
        // One unit that the other text lacks: nothing is common.
        out.push_back(Diff{Operation::DELETE, begin1, begin2, length1});
        out.push_back(Diff{Operation::INSERT, end1, begin2, length2});
        return;
    }

    if (halfMatch_) {
        if (const std::optional<HalfMatch> half = FindHalfMatch(begin1, end1, begin2, end2)) {
            Main(begin1, half->start1, begin2, half->start2, checklines, out);
            out.push_back(Diff{Operation::EQUAL, half->start1, half->start2, half->length});
            Main(half->start1 + half->length, end1, half->start2 + half->length, end2, checklines, out);
            return;
        }
    }
    // Both middles need at least 101 units. The calls made from line mode and bisection pass
    // false, so line mode is not entered again below this point.
    if (checklines && length1 > 100 && length2 > 100) {
        LineMode(begin1, end1, begin2, end2, out);
        return;
    }
    Bisect(begin1, end1, begin2, end2, out);
}

std::optional<DiffComputer::HalfMatch> DiffComputer::FindHalfMatch(
    std::int32_t begin1, std::int32_t end1, std::int32_t begin2, std::int32_t end2) const {
    const bool firstLonger = end1 - begin1 > end2 - begin2;
    const std::u16string_view text1 = Slice(text1_, begin1, end1);
    const std::u16string_view text2 = Slice(text2_, begin2, end2);
    const std::u16string_view longText = firstLonger ? text1 : text2;
    const std::u16string_view shortText = firstLonger ? text2 : text1;
    const std::size_t longLength = longText.size();
    // A shorter text under half the length of the longer one cannot hold a run that covers half of
    // it: against 10 units, 5 pass and 4 do not. Below 4 units the seed would be empty and would
    // match everywhere.
    if (longLength < 4 || shortText.size() * 2 < longLength)
        return std::nullopt;

    struct Match {
        std::size_t longStart;
        std::size_t shortStart;
        std::size_t length;
    };
    // Seeded with the quarter of the long text that starts at `seedStart`: the longest common
    // run through any occurrence of the seed in the short text, if it covers half the long text.
    const auto probe = [&](std::size_t seedStart) -> std::optional<Match> {
        const std::u16string_view seed = longText.substr(seedStart, longLength / 4);
        Match best{0, 0, 0};
        // Stepping by one finds overlapping occurrences too.
        for (std::size_t j = shortText.find(seed); j != std::u16string_view::npos;
             j = shortText.find(seed, j + 1)) {
            const auto prefix = static_cast<std::size_t>(
                CommonPrefix(longText.substr(seedStart), shortText.substr(j)));
            const auto suffix = static_cast<std::size_t>(
                CommonSuffix(longText.substr(0, seedStart), shortText.substr(0, j)));
            if (best.length < prefix + suffix)
                best = Match{seedStart - suffix, j - suffix, prefix + suffix};
        }
        if (best.length * 2 >= longLength)
            return best;
        return std::nullopt;
    };
    // A run covering half of the long text contains its second or third quarter whole, so two
    // seeds are enough. For 10 units they start at 3 and 5 and are 2 long.
    const std::optional<Match> second = probe((longLength + 3) / 4);
    const std::optional<Match> third = probe((longLength + 1) / 2);
    if (!second && !third)
        return std::nullopt;
    // On equal lengths the third-quarter match wins.
    const Match& match = !third ? *second : !second ? *third
                       : (second->length > third->length ? *second : *third);

    const auto longStart = static_cast<std::int32_t>(match.longStart);
    const auto shortStart = static_cast<std::int32_t>(match.shortStart);
    const auto length = static_cast<std::int32_t>(match.length);
    if (firstLonger)
        return HalfMatch{begin1 + longStart, begin2 + shortStart, length};
    return HalfMatch{begin1 + shortStart, begin2 + longStart, length};
}

void DiffComputer::LineMode(std::int32_t begin1, std::int32_t end1, std::int32_t begin2,
                            std::int32_t end2, std::vector<Diff>& out) {
    // A quick diff of whole lines first, then the replaced blocks again unit by unit. This
    // can give a non-minimal diff.
    const LineCodes codes =
        EncodeLines(Slice(text1_, begin1, end1), begin1, Slice(text2_, begin2, end2), begin2);
    std::vector<Diff> lines;
    {
        // This computer views the strings in codes and gets the same deadline, so the line pass
        // uses up part of one shared time limit. Its runs count lines, not units.
        DiffComputer lineComputer(codes.chars1, codes.chars2, deadline_, halfMatch_);
        lineComputer.Main(0, static_cast<std::int32_t>(codes.chars1.size()), 0,
                          static_cast<std::int32_t>(codes.chars2.size()), false, lines);
    }
    for (Diff& diff : lines) {
        const auto& starts = diff.operation == Operation::INSERT ? codes.starts2 : codes.starts1;
        const std::int32_t first = diff.operation == Operation::INSERT ? diff.start2 : diff.start1;
        const std::int32_t length = starts[static_cast<std::size_t>(first + diff.length)] -
                                    starts[static_cast<std::size_t>(first)];
        diff.start1 = codes.starts1[static_cast<std::size_t>(diff.start1)];
        diff.start2 = codes.starts2[static_cast<std::size_t>(diff.start2)];
        diff.length = length;
    }
    // Drop freak matches such as blank lines.
    cleaner_.Semantic(lines);

    std::size_t groupBegin = 0;
    std::int32_t lengthDelete = 0;
    std::int32_t lengthInsert = 0;
    // One pass beyond the last run acts as a closing equality and flushes a group at the end.
    for (std::size_t i = 0; i <= lines.size(); ++i) {
        if (i < lines.size() && lines[i].operation != Operation::EQUAL) {
            if (lines[i].operation == Operation::DELETE)
                lengthDelete += lines[i].length;
            else
                lengthInsert += lines[i].length;
            continue;
        }
        // Runs between two equalities are contiguous in both texts, so the first one's start and
        // the summed lengths give the ranges to diff again.
        if (lengthDelete != 0 && lengthInsert != 0) {
            const Diff& first = lines[groupBegin];
            Main(first.start1, first.start1 + lengthDelete, first.start2, first.start2 + lengthInsert,
                 false, out);
        } else {
            // A group of one kind has nothing to be compared with and is copied as it is; an empty
            // group copies nothing.
            out.insert(out.end(), lines.begin() + static_cast<std::ptrdiff_t>(groupBegin),
                       lines.begin() + static_cast<std::ptrdiff_t>(i));
        }
        if (i < lines.size())
            out.push_back(lines[i]);
        groupBegin = i + 1;
        lengthDelete = lengthInsert = 0;
    }
}

void DiffComputer::Bisect(std::int32_t begin1, std::int32_t end1, std::int32_t begin2,
                          std::int32_t end2, std::vector<Diff>& out) {
    // The search is done with frontier_ when it returns, so the nested calls below may overwrite
    // it. It asks for the time before its first step, so once the deadline has passed, further
    // bisections end at once with the plain replacement at the bottom.
    const std::optional<SplitPoint> split =
        FindMiddleSnake(text1_.data() + begin1, end1 - begin1, text2_.data() + begin2, end2 - begin2,
                        [this] { return DeadlinePassed(); }, frontier_);
    if (split) {
        Main(begin1, begin1 + split->x, begin2, begin2 + split->y, false, out);
        Main(begin1 + split->x, end1, begin2 + split->y, end2, false, out);
        return;
    }
    // Out of time, or nothing in common at all.
    out.push_back(Diff{Operation::DELETE, begin1, begin2, end1 - begin1});
    out.push_back(Diff{Operation::INSERT, end1, begin2, end2 - begin2});
}

}  // namespace TessalineQuillmere::DiffMatchPatch
