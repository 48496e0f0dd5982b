#pragma once

#include <optional>

#include <QList>
#include <QStringList>
#include <qcoro/qcorotimer.h>

#include "Util/UnicodeText.h"
#include "ViewModels/TxtRewriteViewModel.h"

namespace tq::test {

// The rewriter's two calls, scripted: the text splits into one segment per line, and a
// line's rewrite streams each of its words as "<word>", optionally with a pause between.
// A cancelled token ends a line quietly, as the real rewriter does.
struct ScriptedRewriter {
    using ViewModel = TessalineQuillmere::ViewModels::TxtRewriteViewModel;

    QStringList splitTexts;
    QList<int> levels;
    std::optional<ViewModel::SplitResult> splitResult;  // instead of the per-line split
    int chunkDelayMs = 0;

    static TessalineQuillmere::Models::SplitSegmentList Segments(const QString& line) {
        return {TessalineQuillmere::Models::SplitSegment{line, false, TessalineQuillmere::Util::IsBlank(line)}};
    }

    static ViewModel::LineGroups Groups(const QString& text) {
        ViewModel::LineGroups groups;
        for (const QString& line : text.split('\n'))
            groups << Segments(line);
        return groups;
    }

    ViewModel::Rewriter Calls() {
        ViewModel::Rewriter calls;
        calls.SplitTxtAsync = [this](QString text, TessalineQuillmere::Tasks::CancellationToken)
            -> QCoro::Task<ViewModel::SplitResult> {
            splitTexts << text;
            co_return splitResult ? *splitResult : ViewModel::SplitResult::Ok(Groups(text));
        };
        calls.RewriteSegmentsAsync = [this](int level, TessalineQuillmere::Models::SplitSegmentList segments,
                                            ViewModel::ChunkHandler onChunk,
                                            TessalineQuillmere::Tasks::CancellationToken token) -> QCoro::Task<> {
            levels << level;
            for (const QString& word : segments.front().Text.split(' ')) {
                if (token.IsCancellationRequested())
                    co_return;
                onChunk("<" + word + ">");
                co_await QCoro::sleepFor(std::chrono::milliseconds(chunkDelayMs));
            }
        };
        return calls;
    }
};

}  // namespace tq::test
