#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <QStringList>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "Controls/AIDiffEditor/DeletionElementGenerator.h"
#include "Controls/AIDiffEditor/DiffTransformer.h"
#include "Controls/AIDiffEditor/SyncHighlighter.h"
#include "DiffMatchPatch/DiffMatchPatch.h"
#include "Tasks/Cancellation.h"
#include "UiKit/ThemeVariant.h"

class QMenu;
class QPushButton;

namespace TessalineQuillmere::UiKit {
class ElidedLabel;
}

namespace TessalineQuillmere::TextEditor {
class TextEditorWidget;
}

namespace TessalineQuillmere::Controls {

class FloatingToolbar;

// Kept for the public surface; the panes follow the application's theme variant.
enum class DiffEditorTheme { FollowApplication = 0 };

// Two panes side by side: the original text on the left, one paragraph per line, and its
// rewrite on the right, line n beside line n, always with the same number of lines. The
// editor rewrites nothing itself: it raises RewriteRequested for each line and takes the
// streamed answer through AppendChunk, then marks the inserted words and can show the
// removed ones inline. UI thread only.
class AIDiffEditor : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString OriginalText READ OriginalText WRITE SetOriginalText NOTIFY OriginalTextChanged)
    Q_PROPERTY(QStringList EditorFontFamily READ EditorFontFamily WRITE SetEditorFontFamily NOTIFY EditorFontChanged)
    Q_PROPERTY(double EditorFontSize READ EditorFontSize WRITE SetEditorFontSize NOTIFY EditorFontChanged)
public:
    // Handlers of RewriteRequested: (1-based line, that line's source text, token) -> task.
    using RewriteRequestedHandler =
        std::function<QCoro::Task<void>(int line, QString text, Tasks::CancellationToken token)>;

    explicit AIDiffEditor(QWidget* parent = nullptr);
    ~AIDiffEditor() override;

    // Empties the right pane to the left pane's line count and requests every line in
    // order (the lines to keep get their source text instead). Throws
    // OperationCanceledException when the token is cancelled before a line, and whatever a
    // handler throws; the lines already written keep their text and marks.
    QCoro::Task<void> RewriteAllAsync(Tasks::CancellationToken token,
                                      std::optional<std::set<int>> linesToKeep = std::nullopt);
    // One streamed piece of a line's rewrite; the line number is clamped into the pane.
    void AppendChunk(int line, const QString& chunk);
    QString GetOriginalText() const;

    // RewriteRequested: handlers are awaited one after another, in subscription order.
    int AddRewriteRequestedHandler(RewriteRequestedHandler handler);
    void RemoveRewriteRequestedHandler(int id);

    QString OriginalText() const { return originalText_; }
    void SetOriginalText(const QString& text);
    QStringList EditorFontFamily() const { return fontFamily_; }
    void SetEditorFontFamily(const QStringList& families);
    double EditorFontSize() const { return fontSize_; }
    void SetEditorFontSize(double size);
    DiffEditorTheme EditorTheme() const { return DiffEditorTheme::FollowApplication; }

    // The panes and the renderers' data, for the page and for inspection.
    TextEditor::TextEditorWidget& LeftEditor() const { return *leftEditor_; }
    TextEditor::TextEditorWidget& RightEditor() const { return *rightEditor_; }
    const std::map<int, std::vector<InsertedRange>>& InsertedRanges() const { return insertColouring_.InsertedRanges; }
    const std::map<int, std::vector<DeletedPiece>>& Deletions() const { return deletionBlocks_.Deletions; }
    int SelectedLine() const { return selectedLine_; }

    // The inserted ranges and deleted pieces of a rewritten line against its source, in
    // UTF-16 positions of the rewritten line.
    std::pair<std::vector<InsertedRange>, std::vector<DeletedPiece>> ComputeDiff(const QString& source,
                                                                                 const QString& rewritten) const;

signals:
    void OriginalTextChanged();
    void EditorFontChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Handler {
        int Id;
        RewriteRequestedHandler Function;
    };

    void BuildLayout();
    QWidget* BuildPane(bool left);
    QPushButton* AddHeaderButton(QWidget* header, const QString& text, const QString& styleClass);
    void ConfigureEditor(TextEditor::TextEditorWidget& pane);
    void AttachEditorHandlers(TextEditor::TextEditorWidget& source, TextEditor::TextEditorWidget& target);
    void ApplyTheme(UiKit::ThemeVariant variant);
    void ApplyRendererColors(bool dark);
    void ApplyFonts();

    QCoro::Task<void> RequestRewriteAsync(int line, Tasks::CancellationToken token);
    void UpdateLine(int line, const QString& text);
    void StoreDiff(int line, const QString& source, const QString& rewritten);
    void SetContent(const QString& text);
    static QStringList SplitParagraphs(const QString& text);
    void SetRightText(const QString& text);
    void EnsureRightEditorLineCountMatchesLeft();
    void RemoveInvalidDiffEntries(int lineCount);
    void ClearMarks();
    void RecomputeAllDeletions();
    void TurnOffShowDeletion();
    QString GetOriginalParagraph(int line) const;
    int GetSelectedLineNumber() const;
    void UpdateSelectionUi(int line);
    // After the lines moved under it (new widths, fonts or blocks), the toolbar follows.
    void KeepToolbarOnItsLine();
    void UpdateLeftWordCount();
    void UpdateRightWordCount();

    void OnLeftEditorTextChanged();
    void OnRightEditorTextChanged();
    void OnShowChangesClick();
    void OnRewriteClick();
    void OnUseOriginalClick();
    void OnClearLeftClick();
    void OnClearRightClick();
    void OnCopyClick();
    void OnIncreaseFontSizeClick();
    void OnDecreaseFontSizeClick();

    // Renderers first: the panes refer to them.
    DiffTransformer insertColouring_;
    DeletionElementGenerator deletionBlocks_;
    std::unique_ptr<SyncHighlighter> leftBand_;
    std::unique_ptr<SyncHighlighter> rightBand_;
    DiffMatchPatch::diff_match_patch differ_;

    std::map<int, QString> streamedText_;
    std::vector<Handler> handlers_;
    int nextHandlerId_ = 1;
    int selectedLine_ = -1;
    bool isSettingText_ = false;
    bool isRewritingAll_ = false;
    bool isAdjustingRight_ = false;
    bool showDeletions_ = false;

    QString originalText_;
    QStringList fontFamily_{QStringLiteral("Cascadia Code"), QStringLiteral("Consolas"), QStringLiteral("Monospace")};
    double fontSize_ = 18;

    QWidget* rootContainer_ = nullptr;
    TextEditor::TextEditorWidget* leftEditor_ = nullptr;
    TextEditor::TextEditorWidget* rightEditor_ = nullptr;
    UiKit::ElidedLabel* leftWordCountText_ = nullptr;
    UiKit::ElidedLabel* rightWordCountText_ = nullptr;
    QPushButton* showChangesButton_ = nullptr;
    FloatingToolbar* floatingToolbar_ = nullptr;
    QMenu* leftContextMenu_ = nullptr;
};

}  // namespace TessalineQuillmere::Controls
