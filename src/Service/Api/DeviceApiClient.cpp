/*
 * Passes a text or numbered paragraphs to a segmenter and turns the answer into SplitSegment lists
 * once it has proved complete. Both async calls take the same path: await the answer, hand a
 * failure on with its code and message, check the segments, then map them. The checks go from list
 * to record to text, because the later ones dereference optionals that the earlier ones have shown
 * to be present.
 */
#include "Service/Api/DeviceApiClient.h"

#include <algorithm>

#include <QHash>
#include <QSet>

#include "Service/Api/SentenceSegmenter.h"
#include "Util/UnicodeText.h"

namespace TessalineQuillmere::Service::Api {

using Models::SplitSegment;

namespace {

const QString kInconsistentText =
    QStringLiteral("The server returned incomplete or inconsistent text paragraphs.");
const QString kInconsistentWord = QStringLiteral("The server returned inconsistent Word paragraphs.");

// A record that does not continue a line opens a new one; its text then joins the last line.
// Records A, B (continuing) and C give the lines AB and C. The first record must not continue a
// line, or last() would run on an empty list; ValidTextSegments checks that before calling.
QStringList RebuildLines(const RawSegmentList& segments) {
    QStringList lines;
    for (const auto& record : segments) {
        if (!record->ContinuesLine)
            lines.append(QString());
        lines.last().append(*record->Text);
    }
    return lines;
}

// Word groups must answer exactly the requested indices, each once.
bool SameIndices(const QList<std::optional<RawParagraphSegments>>& groups,
                 const QList<TextParagraph>& paragraphs) {
    QList<int> answered, requested;
    for (const auto& group : groups)
        answered.append(group->Index);
    for (const auto& paragraph : paragraphs)
        requested.append(paragraph.first);
    // The distinct count catches repeats: answers 1, 1 for requests 1, 2 give one against two. A
    // request that itself repeats an index never matches.
    if (QSet<int>(answered.begin(), answered.end()).size() != requested.size())
        return false;
    std::sort(answered.begin(), answered.end());
    std::sort(requested.begin(), requested.end());
    return answered == requested;
}

bool ValidWordAnswer(const std::optional<QList<std::optional<RawParagraphSegments>>>& groups,
                     const QList<TextParagraph>& paragraphs) {
    if (!groups || groups->size() != paragraphs.size())
        return false;
    // Absent groups must be ruled out before SameIndices, which dereferences each one.
    if (std::any_of(groups->begin(), groups->end(), [](const auto& group) { return !group; }))
        return false;
    if (!SameIndices(*groups, paragraphs))
        return false;
    QHash<int, QString> textByIndex;
    for (const auto& paragraph : paragraphs)
        textByIndex.insert(paragraph.first, paragraph.second);
    // The indices are known to match here, so value() finds a paragraph for each group and never
    // falls back to an empty text.
    return std::all_of(groups->begin(), groups->end(), [&](const auto& group) {
        return DeviceApiClient::ValidTextSegments(group->Segments, textByIndex.value(group->Index));
    });
}

}  // namespace

QCoro::Task<ApiCallResult<QList<SplitSegment>>> DeviceApiClient::SplitTxtAsync(
    QString text, Tasks::CancellationToken token, const Segmenter& segmenter) {
    using Result = ApiCallResult<QList<SplitSegment>>;
    const auto answer = co_await segmenter.CutTextAsync(text, token);
    if (!answer.Success || !answer.Value)
        co_return Result::Fail(answer.Code, answer.Message);
    const auto& segments = answer.Value->Segments;
    // A blank text passes with an empty list, so it ends in success with no segments.
    if (!ValidTextSegments(segments, text))
        co_return Result::Fail(-1, kInconsistentText);
    co_return Result::Ok(Map(*segments));
}

QCoro::Task<ApiCallResult<QMap<int, QList<SplitSegment>>>> DeviceApiClient::SplitWordAsync(
    QList<TextParagraph> paragraphs, Tasks::CancellationToken token, const Segmenter& segmenter) {
    using Result = ApiCallResult<QMap<int, QList<SplitSegment>>>;
    const auto answer = co_await segmenter.CutParagraphsAsync(paragraphs, token);
    if (!answer.Success || !answer.Value)
        co_return Result::Fail(answer.Code, answer.Message);
    const auto& groups = answer.Value->Paragraphs;
    if (!ValidWordAnswer(groups, paragraphs))
        co_return Result::Fail(-1, kInconsistentWord);
    QMap<int, QList<SplitSegment>> segmentsByIndex;
    for (const auto& group : *groups)
        segmentsByIndex.insert(group->Index, Map(*group->Segments));
    co_return Result::Ok(std::move(segmentsByIndex));
}

bool DeviceApiClient::ValidSegments(const std::optional<RawSegmentList>& segments) {
    return segments && !segments->isEmpty()
        && std::all_of(segments->begin(), segments->end(),
                       [](const auto& record) { return record && record->Text; });
}

bool DeviceApiClient::ValidTextSegments(const std::optional<RawSegmentList>& segments,
                                        const QString& text) {
    const QString normalized = NormalizeLineBreaks(text);
    if (Util::IsBlank(normalized))
        return segments && segments->isEmpty();
    // ValidSegments comes first: it rules out an empty list, on which first() must not be called,
    // and the absent texts that the loop would dereference.
    if (!ValidSegments(segments) || segments->first()->ContinuesLine)
        return false;
    for (const auto& record : *segments) {
        if (record->IsBlank != Util::IsBlank(*record->Text) || (record->IsBlank && record->ContinuesLine))
            return false;
    }
    // Empty parts count: A, an empty line and B split into three lines, so the empty one needs a
    // record of its own.
    return RebuildLines(*segments) == normalized.split(QLatin1Char('\n'), Qt::KeepEmptyParts);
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

// Built at first use and kept until the process ends, so tasks can hold the reference.
const Segmenter& DeviceApiClient::DefaultSegmenter() {
    static const SentenceSegmenter segmenter;
    return segmenter;
}

}  // namespace TessalineQuillmere::Service::Api
