/*
 * Asks a segmenter to cut text, then accepts the raw records only after comparing them with the
 * input, and copies them into SplitSegment values. Plain text and Word paragraphs share that path:
 * a segmenter's failure passes through with its own code and message, and an answer that does not
 * fit the input fails with code -1. Word answers are first matched to the requested indices, then
 * checked and mapped in slices. The checks depend on their order, since later ones dereference
 * records that earlier ones have shown to be present.
 */
#include "Service/Api/DeviceApiClient.h"

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include <QHash>
#include <QSet>

#include "Service/Api/SentenceSegmenter.h"
#include "Tasks/SlicedRun.h"
#include "Util/UnicodeText.h"

namespace TessalineQuillmere::Service::Api {

using Models::SplitSegment;

namespace {

const QString kInconsistentText =
    QStringLiteral("The server returned incomplete or inconsistent text paragraphs.");
const QString kInconsistentWord = QStringLiteral("The server returned inconsistent Word paragraphs.");

// The records, a line opened by each one that does not continue a line, spell `text` line
// by line. Read in place: no line is built.
bool RebuildsLines(const RawSegmentList& segments, QStringView text) {
    // Counts how much of the text has been matched. For "ab\nc", the records "a", "b" (continuing)
    // and "c" move it to 1, to 2, over the break to 3 and then to 4, the size of the text.
    qsizetype at = 0;
    for (qsizetype i = 0; i < segments.size(); ++i) {
        // Dereferenced without a test: the caller must have run ValidSegments on the list.
        const QString& piece = *segments[i]->Text;
        if (i > 0 && !segments[i]->ContinuesLine) {
            if (at >= text.size() || text[at] != u'\n')
                return false;
            ++at;
        }
        // The size is compared first because sliced must not reach past the end. A record
        // containing a line break is refused even if the text matches, since breaks may only come
        // from a record that opens a line.
        if (piece.size() > text.size() - at || piece.contains(u'\n') || text.sliced(at, piece.size()) != piece)
            return false;
        at += piece.size();
    }
    // Text left over means the answer stopped early. "a\n" therefore needs a second, empty record
    // that opens the last line.
    return at == text.size();
}

// Word groups must answer exactly the requested indices, each once.
bool SameIndices(const QList<std::optional<RawParagraphSegments>>& groups,
                 const QList<TextParagraph>& paragraphs) {
    QList<int> answered, requested;
    for (const auto& group : groups)
        answered.append(group->Index);
    for (const auto& paragraph : paragraphs)
        requested.append(paragraph.Index);
    // The set removes repeats: answers 1 and 1 to requests 1 and 2 leave one distinct index
    // against two, and fail here. A request that itself repeats an index cannot pass either.
    if (QSet<int>(answered.begin(), answered.end()).size() != requested.size())
        return false;
    std::sort(answered.begin(), answered.end());
    std::sort(requested.begin(), requested.end());
    return answered == requested;
}

// The usual answer: the groups in the order asked, for indices that rise, as a Word run asks.
// It answers each requested index once without a lookup.
bool InRequestedOrder(const QList<std::optional<RawParagraphSegments>>& groups,
                      const QList<TextParagraph>& paragraphs) {
    // Groups are read at the paragraphs' positions, so the caller must have compared the sizes and
    // ruled out absent groups. Requests 3, 5, 9 answered alike pass; requests 3, 3 or 5, 3 are
    // left to SameIndices.
    for (qsizetype i = 0; i < paragraphs.size(); ++i) {
        if (groups[i]->Index != paragraphs[i].Index || (i > 0 && paragraphs[i].Index <= paragraphs[i - 1].Index))
            return false;
    }
    return true;
}

using MappedGroups = std::optional<std::vector<std::pair<int, QList<SplitSegment>>>>;

// Checks groups [begin, end) against their paragraphs' texts and maps them, letting the
// answer's records go as it goes; none when one does not rebuild its text.
MappedGroups CheckAndMap(std::optional<RawParagraphSegments>* groups, qsizetype begin, qsizetype end,
                         const std::function<QString(qsizetype)>& textOf) {
    std::vector<std::pair<int, QList<SplitSegment>>> mapped;
    mapped.reserve(std::size_t(end - begin));
    for (qsizetype i = begin; i < end; ++i) {
        // The position counts from the start of the whole answer, not of the slice, and textOf
        // takes the same one.
        std::optional<RawParagraphSegments>& group = groups[i];
        if (!DeviceApiClient::ValidTextSegments(group->Segments, textOf(i)))
            return std::nullopt;
        mapped.emplace_back(group->Index, DeviceApiClient::Map(*group->Segments));
        group->Segments.reset();
    }
    return mapped;
}

// Paragraphs checked and mapped per slice of the thread pool: a long document's answer is
// worth it.
constexpr qsizetype kParagraphsPerSlice = 8192;

}  // namespace

QCoro::Task<ApiCallResult<QList<SplitSegment>>> DeviceApiClient::SplitTxtAsync(
    QString text, Tasks::CancellationToken token, const Segmenter& segmenter) {
    using Result = ApiCallResult<QList<SplitSegment>>;
    const auto answer = co_await segmenter.CutTextAsync(text, token);
    // An answer marked successful but holding no value ends here too, so the dereference below has
    // something to read.
    if (!answer.Success || !answer.Value)
        co_return Result::Fail(answer.Code, answer.Message);
    const auto& segments = answer.Value->Segments;
    if (!ValidTextSegments(segments, text))
        co_return Result::Fail(-1, kInconsistentText);
    co_return Result::Ok(Map(*segments));
}

QCoro::Task<ApiCallResult<QMap<int, QList<SplitSegment>>>> DeviceApiClient::SplitWordAsync(
    QList<TextParagraph> paragraphs, Tasks::CancellationToken token, const Segmenter& segmenter) {
    using Result = ApiCallResult<QMap<int, QList<SplitSegment>>>;
    // Not const, unlike the answer in SplitTxtAsync, because CheckAndMap resets the segments of
    // each group it has mapped.
    auto answer = co_await segmenter.CutParagraphsAsync(paragraphs, token);
    if (!answer.Success || !answer.Value)
        co_return Result::Fail(answer.Code, answer.Message);
    auto& groups = answer.Value->Paragraphs;
    // These tests must precede both index checks, which dereference every group they visit;
    // InRequestedOrder also relies on equal sizes.
    if (!groups || groups->size() != paragraphs.size() ||
        std::any_of(groups->begin(), groups->end(), [](const auto& group) { return !group; }))
        co_return Result::Fail(-1, kInconsistentWord);
    const bool inOrder = InRequestedOrder(*groups, paragraphs);
    if (!inOrder && !SameIndices(*groups, paragraphs))
        co_return Result::Fail(-1, kInconsistentWord);
    QHash<int, QString> textByIndex;
    // Only an answer in another order needs the lookup. With requests 3, 5 answered as 5, 3,
    // position 0 must be checked against the text of index 5, not of the first paragraph.
    if (!inOrder) {
        for (const auto& paragraph : paragraphs)
            textByIndex.insert(paragraph.Index, paragraph.Text);
    }
    // The slices only read these (and each writes its own records).
    std::optional<RawParagraphSegments>* records = groups->data();
    // The const view selects the list's const operator[], which never detaches, so slices can read
    // it at the same time. The locals captured by reference stay alive in this coroutine's frame
    // while it awaits the slices.
    const std::function<QString(qsizetype)> textOf = [&, &asked = std::as_const(paragraphs)](qsizetype i) {
        return inOrder ? asked[i].Text : textByIndex.value(records[i]->Index);
    };
    auto slice = [records, &textOf](qsizetype begin, qsizetype end) { return CheckAndMap(records, begin, end, textOf); };
    const qsizetype count = paragraphs.size();
    const qsizetype slices = Tasks::SliceCount(count, kParagraphsPerSlice);
    std::vector<MappedGroups> mapped;
    // A single slice runs right here, without a trip to the pool.
    if (slices == 1)
        mapped.push_back(slice(0, count));
    else
        mapped = co_await Tasks::RunSlicedAsync(count, slices, std::move(slice));

    QMap<int, QList<SplitSegment>> segmentsByIndex;
    for (MappedGroups& part : mapped) {
        // One bad paragraph rejects the whole document; no partial map is returned.
        if (!part)
            co_return Result::Fail(-1, kInconsistentWord);
        // The end is only a hint that spares a search when indices rise; an index belonging
        // earlier still lands in key order.
        for (auto& [index, segments] : *part)
            segmentsByIndex.insert(segmentsByIndex.cend(), index, std::move(segments));  // mostly in order
    }
    co_return Result::Ok(std::move(segmentsByIndex));
}

bool DeviceApiClient::ValidSegments(const std::optional<RawSegmentList>& segments) {
    // The emptiness test is needed because all_of is true for an empty list.
    return segments && !segments->isEmpty()
        && std::all_of(segments->begin(), segments->end(),
                       [](const auto& record) { return record && record->Text; });
}

bool DeviceApiClient::ValidTextSegments(const std::optional<RawSegmentList>& segments,
                                        const QString& text) {
    const QString normalized = NormalizeLineBreaks(text);
    // Decided before ValidSegments, which refuses the empty list that a blank text requires.
    if (Util::IsBlank(normalized))
        return segments && segments->isEmpty();
    // The first record has no line to continue. RebuildsLines ignores the flag at position 0, so
    // it has to be refused here.
    if (!ValidSegments(segments) || segments->first()->ContinuesLine)
        return false;
    for (const auto& record : *segments) {
        // The blank flag must agree with the record's own text, and a blank record must open its
        // line: "a" followed by a continuing " " is refused even though the two spell the text.
        if (record->IsBlank != Util::IsBlank(*record->Text) || (record->IsBlank && record->ContinuesLine))
            return false;
    }
    return RebuildsLines(*segments, normalized);
}

QList<SplitSegment> DeviceApiClient::Map(const RawSegmentList& segments) {
    QList<SplitSegment> mapped;
    mapped.reserve(segments.size());
    for (const auto& record : segments) {
        const RawSegment raw = record.value_or(RawSegment{});
        mapped.append({raw.Text.value_or(QStringLiteral("")), raw.ContinuesLine, raw.IsBlank});
    }
    return mapped;
}

const Segmenter& DeviceApiClient::DefaultSegmenter() {
    // Built on the first call and kept until the process exits, so a suspended task can go on
    // holding the reference.
    static const SentenceSegmenter segmenter;
    return segmenter;
}

}  // namespace TessalineQuillmere::Service::Api
