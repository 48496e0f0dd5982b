#pragma once

#include <map>
#include <vector>

#include <QStringList>
#include <QWidget>

#include "Controls/AIDiffEditor/DiffTransformer.h"
#include "DiffMatchPatch/DiffMatchPatch.h"
#include "UiKit/Threading/DispatcherTimer.h"

class QLabel;

namespace TessalineQuillmere::TextEditor {
class TextEditorWidget;
}

namespace TessalineQuillmere::Controls {

// A read-only pane that shows one text while it streams in, with the words that are new
// against an original text coloured and underlined, under a header with a title and the
// running word count. Each StartStreaming begins a new text. The marks are recomputed at
// most every 200 ms while chunks arrive, and at once when the stream finishes.
// UI thread only.
class StreamingDiffEditor : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString OriginalText READ OriginalText WRITE SetOriginalText)
    Q_PROPERTY(QString RewrittenText READ RewrittenText WRITE SetRewrittenText)
    Q_PROPERTY(QStringList EditorFontFamily READ EditorFontFamily WRITE SetEditorFontFamily)
    Q_PROPERTY(double EditorFontSize READ EditorFontSize WRITE SetEditorFontSize)
    Q_PROPERTY(QString Title READ Title WRITE SetTitle)
public:
    explicit StreamingDiffEditor(QWidget* parent = nullptr);
    ~StreamingDiffEditor() override;

    void StartStreaming();
    void AppendChunk(const QString& chunk);
    void FinishStreaming();

    QString OriginalText() const { return originalText_; }
    void SetOriginalText(const QString& text);
    QString RewrittenText() const { return rewrittenText_; }
    void SetRewrittenText(const QString& text);
    QStringList EditorFontFamily() const { return fontFamily_; }
    void SetEditorFontFamily(const QStringList& families);
    double EditorFontSize() const { return fontSize_; }
    void SetEditorFontSize(double size);
    QString Title() const { return title_; }
    void SetTitle(const QString& title);

    // For inspection.
    TextEditor::TextEditorWidget& Editor() const { return *editor_; }
    const std::map<int, std::vector<InsertedRange>>& InsertedRanges() const { return insertColouring_.InsertedRanges; }

private:
    void RebuildDocument();
    void RecomputeDiffHighlights();
    void ComputeAndApplyDiff(const QString& original, const QString& streamed);
    void AddInsertion(int start, int end);
    void UpdateWordCount(const QString& text);
    void ScrollToBottom();
    void ApplyFont();
    void OnHighlightTimerTick();

    QString originalText_;
    QString rewrittenText_;
    QStringList fontFamily_;
    double fontSize_ = 16;
    QString title_ = QStringLiteral("Rewrite Result");

    QString streamBuffer_;
    QString originalCopy_;
    bool showsStreamedText_ = false;
    bool highlightsStale_ = false;
    UiKit::DispatcherTimer highlightTimer_{UiKit::DispatcherPriority::Background};
    DiffTransformer insertColouring_;
    DiffMatchPatch::diff_match_patch differ_;

    TextEditor::TextEditorWidget* editor_ = nullptr;
    QLabel* titleBlock_ = nullptr;
    QLabel* wordCountBlock_ = nullptr;
};

}  // namespace TessalineQuillmere::Controls
