#pragma once

#include <optional>

#include <QList>
#include <QMap>
#include <QString>
#include <qcoro/qcorotask.h>

#include "Models/SplitSegment.h"
#include "Service/Api/ApiCallResult.h"
#include "Service/Api/Segmenter.h"
#include "Tasks/Cancellation.h"

namespace TessalineQuillmere::Service::Api {

// The segmentation step: hands texts to a segmenter and accepts its answer only when the
// segments rebuild the input exactly, line by line. Stateless; calls may run concurrently.
//
// The segmenter defaults to the in-process sentence segmenter; tests pass their own, which
// must outlive the returned task. Errors the segmenter throws (cancellation included) end
// the task unchanged.
class DeviceApiClient {
public:
    DeviceApiClient() = delete;

    static QCoro::Task<ApiCallResult<QList<Models::SplitSegment>>> SplitTxtAsync(
        QString text, Tasks::CancellationToken token, const Segmenter& segmenter = DefaultSegmenter());

    // On success the map has exactly one entry per requested paragraph index.
    static QCoro::Task<ApiCallResult<QMap<int, QList<Models::SplitSegment>>>> SplitWordAsync(
        QList<TextParagraph> paragraphs, Tasks::CancellationToken token,
        const Segmenter& segmenter = DefaultSegmenter());

    // The list exists, is not empty, and holds no absent record and no absent text.
    static bool ValidSegments(const std::optional<RawSegmentList>& segments);

    // The segments rebuild the text (line breaks normalised) exactly, line by line; a blank
    // text needs an existing empty list.
    static bool ValidTextSegments(const std::optional<RawSegmentList>& segments, const QString& text);

    // One SplitSegment per record, in order, copying text and flags. Meant for checked lists;
    // an absent record or text, which those never hold, gives empty text and default flags.
    static QList<Models::SplitSegment> Map(const RawSegmentList& segments);

    static const Segmenter& DefaultSegmenter();
};

}  // namespace TessalineQuillmere::Service::Api
