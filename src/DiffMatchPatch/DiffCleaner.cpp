#include "DiffMatchPatch/DiffCleaner.h"

#include <algorithm>

#include "DiffMatchPatch/TextSearch.h"

namespace TessalineQuillmere::DiffMatchPatch {

namespace {

// Between the first semantic pass and the merge that follows it, an equality that became an
// edit is kept in its slot as "deleted and inserted again" instead of being split in two, so
// the pass never has to shift the list. The merge reads it as a DELETE followed by an INSERT.
constexpr auto kReplaced = static_cast<Operation>(3);

bool CountsInText1(Operation op) { return op != Operation::INSERT; }
bool CountsInText2(Operation op) { return op != Operation::DELETE; }

bool IsAsciiAlphaNumeric(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

// The white space of JavaScript's \s, which the published library scores with; the exact set
// keeps our boundaries where the library puts them.
bool IsScoringWhiteSpace(char16_t c) {
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

bool EndsWithBlankLine(std::u16string_view text) {
    return text.ends_with(u"\n\n") || text.ends_with(u"\n\r\n");
}

bool StartsWithBlankLine(std::u16string_view text) {
    if (text.starts_with(u"\r"))
        text.remove_prefix(1);
    if (!text.starts_with(u"\n"))
        return false;
    text.remove_prefix(1);
    return text.starts_with(u"\n") || text.starts_with(u"\r\n");
}

// How well the boundary between two texts falls on a logical break, from 6 (an edge) to 0.
int BoundaryScore(std::u16string_view one, std::u16string_view two) {
    if (one.empty() || two.empty())
        return 6;
    const char16_t char1 = one.back();
    const char16_t char2 = two.front();
    const bool nonAlphaNumeric1 = !IsAsciiAlphaNumeric(char1);
    const bool nonAlphaNumeric2 = !IsAsciiAlphaNumeric(char2);
    const bool whitespace1 = nonAlphaNumeric1 && IsScoringWhiteSpace(char1);
    const bool whitespace2 = nonAlphaNumeric2 && IsScoringWhiteSpace(char2);
    const bool lineBreak1 = whitespace1 && (char1 == u'\r' || char1 == u'\n');
    const bool lineBreak2 = whitespace2 && (char2 == u'\r' || char2 == u'\n');
    const bool blankLine1 = lineBreak1 && EndsWithBlankLine(one);
    const bool blankLine2 = lineBreak2 && StartsWithBlankLine(two);
    if (blankLine1 || blankLine2)
        return 5;
    if (lineBreak1 || lineBreak2)
        return 4;
    if (nonAlphaNumeric1 && !whitespace1 && whitespace2)
        return 3;  // end of a sentence
    if (whitespace1 || whitespace2)
        return 2;
    if (nonAlphaNumeric1 || nonAlphaNumeric2)
        return 1;
    return 0;
}

}  // namespace

DiffCleaner::DiffCleaner(std::u16string_view text1, std::u16string_view text2)
    : text1_(text1), text2_(text2) {}

std::u16string_view RunText(std::u16string_view text1, std::u16string_view text2, const Diff& diff) {
    return diff.operation == Operation::INSERT
        ? text2.substr(static_cast<std::size_t>(diff.start2), static_cast<std::size_t>(diff.length))
        : text1.substr(static_cast<std::size_t>(diff.start1), static_cast<std::size_t>(diff.length));
}

std::u16string_view DiffCleaner::TextOf(const Diff& diff) const { return RunText(text1_, text2_, diff); }

void DiffCleaner::TakeTail(std::vector<Diff>& diffs, std::size_t from) {
    work_.assign(diffs.begin() + static_cast<std::ptrdiff_t>(from), diffs.end());
    diffs.resize(from);
    diffs.reserve(from + work_.size() + 2);
}

void DiffCleaner::Merge(std::vector<Diff>& diffs, std::size_t from) {
    if (diffs.size() <= from)
        return;
    // Each shift of an edit can line up new neighbours, so sweep until nothing moves.
    bool shifted = true;
    while (shifted) {
        MergeEditGroups(diffs, from);
        shifted = ShiftOverEqualities(diffs, from);
    }
}

void DiffCleaner::MergeEditGroups(std::vector<Diff>& diffs, std::size_t from) {
    TakeTail(diffs, from);
    const Diff& last = work_.back();
    // An empty equality closes the last edit group, as in the published library.
    work_.push_back(Diff{Operation::EQUAL,
                         last.start1 + (CountsInText1(last.operation) ? last.length : 0),
                         last.start2 + (CountsInText2(last.operation) ? last.length : 0), 0});

    // The current group: the edits since the last equality, as they were pushed.
    std::size_t groupSlots = 0;
    std::size_t countDelete = 0;
    std::size_t countInsert = 0;
    std::int32_t lengthDelete = 0;
    std::int32_t lengthInsert = 0;
    std::int32_t groupStart1 = 0;
    std::int32_t groupStart2 = 0;
    for (Diff diff : work_) {
        if (diff.operation != Operation::EQUAL) {
            if (groupSlots++ == 0) {
                groupStart1 = diff.start1;
                groupStart2 = diff.start2;
            }
            if (CountsInText1(diff.operation)) {
                ++countDelete;
                lengthDelete += diff.length;
            }
            if (CountsInText2(diff.operation)) {
                ++countInsert;
                lengthInsert += diff.length;
            }
            diffs.push_back(diff);
            continue;
        }
        if (countDelete + countInsert > 1) {
            // Replace the group by at most one DELETE and one INSERT.
            diffs.resize(diffs.size() - groupSlots);
            if (countDelete != 0 && countInsert != 0) {
                const std::int32_t prefix = CommonPrefix(
                    text2_.substr(static_cast<std::size_t>(groupStart2), static_cast<std::size_t>(lengthInsert)),
                    text1_.substr(static_cast<std::size_t>(groupStart1), static_cast<std::size_t>(lengthDelete)));
                if (prefix != 0) {
                    // Into the equality before the group, or a new one when the group opens the list.
                    if (diffs.size() > from)
                        diffs.back().length += prefix;
                    else
                        diffs.push_back(Diff{Operation::EQUAL, groupStart1, groupStart2, prefix});
                    groupStart1 += prefix;
                    groupStart2 += prefix;
                    lengthInsert -= prefix;
                    lengthDelete -= prefix;
                }
                const std::int32_t suffix = CommonSuffix(
                    text2_.substr(static_cast<std::size_t>(groupStart2), static_cast<std::size_t>(lengthInsert)),
                    text1_.substr(static_cast<std::size_t>(groupStart1), static_cast<std::size_t>(lengthDelete)));
                if (suffix != 0) {
                    diff.start1 -= suffix;
                    diff.start2 -= suffix;
                    diff.length += suffix;
                    lengthInsert -= suffix;
                    lengthDelete -= suffix;
                }
            }
            if (lengthDelete != 0)
                diffs.push_back(Diff{Operation::DELETE, groupStart1, groupStart2, lengthDelete});
            if (lengthInsert != 0)
                diffs.push_back(Diff{Operation::INSERT, groupStart1 + lengthDelete, groupStart2, lengthInsert});
            diffs.push_back(diff);
        } else if (diffs.size() > from && diffs.back().operation == Operation::EQUAL) {
            diffs.back().length += diff.length;
        } else {
            diffs.push_back(diff);
        }
        groupSlots = countDelete = countInsert = 0;
        lengthDelete = lengthInsert = 0;
    }
    if (diffs.back().length == 0)
        diffs.pop_back();
}

bool DiffCleaner::ShiftOverEqualities(std::vector<Diff>& diffs, std::size_t from) {
    if (diffs.size() - from < 3)
        return false;
    TakeTail(diffs, from);
    bool shifted = false;
    const std::size_t n = work_.size();
    diffs.push_back(work_[0]);
    std::size_t r = 1;
    while (r + 1 < n) {
        Diff& previous = diffs.back();
        Diff& edit = work_[r];
        Diff& next = work_[r + 1];
        if (previous.operation == Operation::EQUAL && next.operation == Operation::EQUAL) {
            const std::u16string_view editText = TextOf(edit);
            const std::u16string_view previousText = TextOf(previous);
            const std::u16string_view nextText = TextOf(next);
            if (editText.ends_with(previousText)) {
                // A<ins>BA</ins>C -> <ins>AB</ins>AC
                edit.start1 = previous.start1;
                edit.start2 = previous.start2;
                next.start1 -= previous.length;
                next.start2 -= previous.length;
                next.length += previous.length;
                diffs.back() = edit;
                diffs.push_back(next);
                r += 2;
                shifted = true;
                continue;
            }
            if (editText.starts_with(nextText)) {
                // A<ins>CB</ins>C -> AC<ins>BC</ins>
                previous.length += next.length;
                edit.start1 += next.length;
                edit.start2 += next.length;
                diffs.push_back(edit);
                r += 2;
                shifted = true;
                continue;
            }
        }
        diffs.push_back(edit);
        ++r;
    }
    diffs.insert(diffs.end(), work_.begin() + static_cast<std::ptrdiff_t>(r), work_.end());
    return shifted;
}

void DiffCleaner::Semantic(std::vector<Diff>& diffs) {
    if (EliminateTrivialEqualities(diffs))
        Merge(diffs);
    ShiftToLogicalBoundaries(diffs);
    ExtractOverlaps(diffs);
}

bool DiffCleaner::EliminateTrivialEqualities(std::vector<Diff>& diffs) {
    const auto n = static_cast<std::int32_t>(diffs.size());
    bool changes = false;
    // The stack of equality positions. Its height may drop below zero after eliminations
    // near the start, exactly as in the published code; only the last pushed position and
    // positions at non-negative heights are ever read.
    equalities_.resize(diffs.size());
    std::int32_t height = 0;
    std::int32_t lastPushed = -1;
    std::int32_t lastEqualityLength = 0;  // 0 also stands for "none"
    std::int32_t insertions1 = 0, deletions1 = 0;  // changed before the last equality
    std::int32_t insertions2 = 0, deletions2 = 0;  // changed after it
    for (std::int32_t pointer = 0; pointer < n; ++pointer) {
        const Diff& diff = diffs[static_cast<std::size_t>(pointer)];
        if (diff.operation == Operation::EQUAL) {
            if (height >= 0)
                equalities_[static_cast<std::size_t>(height)] = pointer;
            ++height;
            lastPushed = pointer;
            insertions1 = insertions2;
            deletions1 = deletions2;
            insertions2 = deletions2 = 0;
            lastEqualityLength = diff.length;
            continue;
        }
        if (diff.operation != Operation::DELETE)
            insertions2 += diff.length;
        if (diff.operation != Operation::INSERT)
            deletions2 += diff.length;
        // An equality no longer than the edits on both of its sides becomes an edit.
        if (lastEqualityLength > 0 && lastEqualityLength <= std::max(insertions1, deletions1) &&
            lastEqualityLength <= std::max(insertions2, deletions2)) {
            diffs[static_cast<std::size_t>(lastPushed)].operation = kReplaced;
            height -= 2;  // that equality and the one before it, which must be looked at again
            pointer = height > 0 ? equalities_[static_cast<std::size_t>(height - 1)] : -1;
            insertions1 = deletions1 = insertions2 = deletions2 = 0;
            lastEqualityLength = 0;
            changes = true;
        }
    }
    return changes;
}

void DiffCleaner::ShiftToLogicalBoundaries(std::vector<Diff>& diffs) {
    if (diffs.size() < 3)
        return;
    TakeTail(diffs, 0);
    const std::size_t n = work_.size();
    diffs.push_back(work_[0]);
    std::size_t r = 1;
    while (r + 1 < n) {
        if (diffs.empty()) {
            diffs.push_back(work_[r++]);
            continue;
        }
        Diff& previous = diffs.back();
        Diff& edit = work_[r];
        Diff& next = work_[r + 1];
        if (previous.operation != Operation::EQUAL || next.operation != Operation::EQUAL ||
            edit.length == 0) {
            diffs.push_back(edit);
            ++r;
            continue;
        }
        // The single edit and its two equalities are one run of the edit's own text; only
        // the edit's place inside that run moves.
        const bool inserted = edit.operation == Operation::INSERT;
        const std::u16string_view run =
            (inserted ? text2_ : text1_)
                .substr(static_cast<std::size_t>(inserted ? previous.start2 : previous.start1),
                        static_cast<std::size_t>(previous.length + edit.length + next.length));
        const std::size_t editLength = static_cast<std::size_t>(edit.length);
        const std::size_t equality1 = static_cast<std::size_t>(previous.length);
        // First shift the edit as far left as it goes, then step right looking for the best fit.
        std::size_t at = equality1 -
            static_cast<std::size_t>(CommonSuffix(run.substr(0, equality1), run.substr(equality1, editLength)));
        std::size_t best = at;
        int bestScore = BoundaryScore(run.substr(0, at), run.substr(at, editLength)) +
                        BoundaryScore(run.substr(at, editLength), run.substr(at + editLength));
        while (at + editLength < run.size() && run[at] == run[at + editLength]) {
            ++at;
            const int score = BoundaryScore(run.substr(0, at), run.substr(at, editLength)) +
                              BoundaryScore(run.substr(at, editLength), run.substr(at + editLength));
            // >= prefers trailing over leading white space on edits.
            if (score >= bestScore) {
                bestScore = score;
                best = at;
            }
        }
        if (best == equality1) {
            diffs.push_back(edit);
            ++r;
            continue;
        }
        const auto shift = static_cast<std::int32_t>(best);
        const auto equality2 = static_cast<std::int32_t>(run.size() - best - editLength);
        previous.length = shift;
        edit.start1 = previous.start1 + shift;
        edit.start2 = previous.start2 + shift;
        next.start1 = edit.start1 + (CountsInText1(edit.operation) ? edit.length : 0);
        next.start2 = edit.start2 + (CountsInText2(edit.operation) ? edit.length : 0);
        next.length = equality2;
        if (shift == 0)
            diffs.pop_back();
        if (equality2 != 0) {
            diffs.push_back(edit);
        } else {
            // The next equality is used up; the edit meets whatever follows it, look again.
            work_[r + 1] = edit;
        }
        ++r;
    }
    diffs.insert(diffs.end(), work_.begin() + static_cast<std::ptrdiff_t>(r), work_.end());
}

void DiffCleaner::ExtractOverlaps(std::vector<Diff>& diffs) {
    // <del>abcxxx</del><ins>xxxdef</ins> -> <del>abc</del>xxx<ins>def</ins>
    // <del>xxxabc</del><ins>defxxx</ins> -> <ins>def</ins>xxx<del>abc</del>
    // An overlap is split out only when it is at least half of the edit ahead or behind it.
    TakeTail(diffs, 0);
    const std::size_t n = work_.size();
    std::size_t i = 0;
    while (i < n) {
        if (i + 1 >= n || work_[i].operation != Operation::DELETE ||
            work_[i + 1].operation != Operation::INSERT) {
            diffs.push_back(work_[i++]);
            continue;
        }
        const Diff deletion = work_[i];
        const Diff insertion = work_[i + 1];
        const std::u16string_view deleted = TextOf(deletion);
        const std::u16string_view inserted = TextOf(insertion);
        const std::int32_t overlap1 = CommonOverlap(deleted, inserted, overlapScratch_);
        const std::int32_t overlap2 = CommonOverlap(inserted, deleted, overlapScratch_);
        if (overlap1 >= overlap2) {
            if (2 * overlap1 >= deletion.length || 2 * overlap1 >= insertion.length) {
                diffs.push_back(Diff{Operation::DELETE, deletion.start1, deletion.start2,
                                     deletion.length - overlap1});
                diffs.push_back(Diff{Operation::EQUAL, deletion.start1 + deletion.length - overlap1,
                                     insertion.start2, overlap1});
                diffs.push_back(Diff{Operation::INSERT, insertion.start1, insertion.start2 + overlap1,
                                     insertion.length - overlap1});
            } else {
                diffs.push_back(deletion);
                diffs.push_back(insertion);
            }
        } else if (2 * overlap2 >= deletion.length || 2 * overlap2 >= insertion.length) {
            diffs.push_back(Diff{Operation::INSERT, deletion.start1, deletion.start2,
                                 insertion.length - overlap2});
            diffs.push_back(Diff{Operation::EQUAL, deletion.start1,
                                 deletion.start2 + insertion.length - overlap2, overlap2});
            diffs.push_back(Diff{Operation::DELETE, deletion.start1 + overlap2,
                                 deletion.start2 + insertion.length, deletion.length - overlap2});
        } else {
            diffs.push_back(deletion);
            diffs.push_back(insertion);
        }
        i += 2;
    }
}

}  // namespace TessalineQuillmere::DiffMatchPatch
