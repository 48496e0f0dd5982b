#pragma once

#include <optional>

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include "Models/WordRewriteParagraph.h"
#include "Service/Api/ApiCallResult.h"
#include "Tasks/Cancellation.h"

namespace TessalineQuillmere::Service::Api {

// One segment as a segmenter answers it. Nothing here is trusted: the text may be absent and
// the flags may contradict the text, which is why DeviceApiClient checks every answer.
struct RawSegment {
    std::optional<QString> Text;
    bool ContinuesLine = false;
    bool IsBlank = false;
};

// A record of the list may itself be absent.
using RawSegmentList = QList<std::optional<RawSegment>>;

struct RawTextSegmentation {
    std::optional<RawSegmentList> Segments;
};

struct RawParagraphSegments {
    int Index = 0;
    std::optional<RawSegmentList> Segments;
};

struct RawWordSegmentation {
    std::optional<QList<std::optional<RawParagraphSegments>>> Paragraphs;
};

// A segmenter's answer: a failure with code and message, or success whose value may still be
// missing ("success without a result", which is passed on like a failure).
template <typename T>
using SegmenterAnswer = ApiCallResult<std::optional<T>>;

// A paragraph to cut: its 1-based index and its text, as a Word run extracted it.
using TextParagraph = Models::WordRewriteParagraph;

// Cuts texts into segments. Answers describe the text after NormalizeLineBreaks, line by line.
// Implementations may throw (Tasks::OperationCanceledException when the token is cancelled).
class Segmenter {
public:
    virtual ~Segmenter() = default;

    virtual QCoro::Task<SegmenterAnswer<RawTextSegmentation>> CutTextAsync(
        QString text, Tasks::CancellationToken token) const = 0;

    // One group per paragraph, in the order given.
    virtual QCoro::Task<SegmenterAnswer<RawWordSegmentation>> CutParagraphsAsync(
        QList<TextParagraph> paragraphs, Tasks::CancellationToken token) const = 0;
};

// The one reading of line breaks shared by the checks and the segmenter: "&#x0a;" in any
// case, then CR LF, then a lone CR all become LF.
QString NormalizeLineBreaks(QString text);

}  // namespace TessalineQuillmere::Service::Api
