#pragma once

#include "Service/Api/Segmenter.h"

namespace TessalineQuillmere::Service::Api {

// The program's own segmenter: English sentences by ICU's sentence rules, with ICU's
// standard English abbreviations ("Mr.", "e.g.", ...) not ending a sentence.
//
// Each line of the normalised text is cut by itself, and every character is kept: white
// space around sentences joins a neighbouring sentence of the same line, a blank line is one
// blank record that opens its line, and a blank text gives no records. Its answers therefore
// always pass DeviceApiClient::ValidTextSegments. It fails only by throwing
// Tasks::OperationCanceledException when the token is cancelled.
class SentenceSegmenter final : public Segmenter {
public:
    QCoro::Task<SegmenterAnswer<RawTextSegmentation>> CutTextAsync(
        QString text, Tasks::CancellationToken token) const override;

    QCoro::Task<SegmenterAnswer<RawWordSegmentation>> CutParagraphsAsync(
        QList<TextParagraph> paragraphs, Tasks::CancellationToken token) const override;

    // The cutting itself, on the calling thread.
    static RawSegmentList Cut(const QString& text, const Tasks::CancellationToken& token);
};

}  // namespace TessalineQuillmere::Service::Api
