#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QAbstractScrollArea>
#include <QColor>
#include <QFont>
#include <QMargins>
#include <QMenu>
#include <QPointer>
#include <QTimer>

#include "TextEditor/PrefixSumIndex.h"
#include "TextEditor/TextDocument.h"
#include "TextEditor/TextEditorHooks.h"
#include "TextEditor/UndoHistory.h"
#include "TextEditor/VisualLine.h"

namespace TessalineQuillmere::TextEditor {

class LineNumberMargin;

// A plain-text editor pane: lines joined by "\n", always wrapped at the view's width (no
// horizontal scroll bar), line numbers on the left, red "↵" marks at line ends, and three
// hooks for the program's renderers (IBackgroundRenderer, ILineTransformer,
// IInlineElementGenerator). Inline elements are drawn in the rows but never become
// document text, caret stops or selected text.
//
// Undo and Redo take back the user's own edits. SetText starts a new history; the
// program's other changes (Replace) are no steps of their own, so streamed text never
// keeps every state of a line, and the user's steps elsewhere in the text stay undoable
// (see UndoHistory).
class TextEditorWidget : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit TextEditorWidget(QWidget* parent = nullptr);
    ~TextEditorWidget() override;

    // Document.
    QString Text() const { return document_.Text(); }
    void SetText(const QString& text);
    int TextLength() const { return document_.Length(); }
    int LineCount() const { return document_.LineCount(); }
    DocumentLine Line(int number) const;  // number clamped to 1..LineCount()
    QString LineText(int number) const { return document_.LineText(Line(number).Number); }
    void Replace(int offset, int length, const QString& text);
    const TextDocument& Document() const { return document_; }

    // Caret and selection (document offsets).
    int CaretOffset() const { return caret_; }
    void SetCaretOffset(int offset);
    int CaretLine() const { return document_.LineNumberAt(caret_); }
    int SelectionStart() const { return std::min(caret_, anchor_); }
    int SelectionLength() const { return std::abs(caret_ - anchor_); }
    QString SelectedText() const { return document_.TextAt(SelectionStart(), SelectionLength()); }
    void Select(int start, int length);

    void Cut();
    void Copy();
    void Paste();
    void SelectAll();
    void Undo();
    void Redo();

    // Options.
    void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }
    bool IsReadOnly() const { return readOnly_; }
    void SetShowLineNumbers(bool show);
    void SetShowEndOfLineMarks(bool show);
    void SetTextPadding(const QMargins& padding);
    void SetEditorFont(const QFont& font);
    QFont EditorFont() const { return font_; }
    // Colours left unset follow the widget's palette.
    void SetTextColor(const QColor& color);
    QColor TextColor() const { return textColor_.isValid() ? textColor_ : palette().color(QPalette::Text); }
    void SetBackgroundColor(const QColor& color);
    QColor BackgroundColor() const {
        return backgroundColor_.isValid() ? backgroundColor_ : palette().color(QPalette::Base);
    }
    void SetEndOfLineMarkColor(const QColor& color);
    void SetLineNumberColor(const QColor& color);
    // Shown on a right click; without one the pane has no context menu. Not owned.
    void SetContextMenu(QMenu* menu) { contextMenu_ = menu; }

    // Hooks; not owned, they must outlive the editor.
    void AddBackgroundRenderer(IBackgroundRenderer* renderer);
    void AddLineTransformer(ILineTransformer* transformer);
    void AddElementGenerator(IInlineElementGenerator* generator);

    // View.
    void Redraw();                  // rebuilds every line (after a hook's data changed)
    void RedrawLine(int number);    // rebuilds and repaints one line (laid out at the next paint)
    void RedrawBackground();        // repaints only (e.g. a background renderer moved)
    void EnsureVisualLines();
    // The rectangles of a line's visual rows in view coordinates, from each row's left
    // edge to its end; rows outside the visible area are left out.
    QList<QRectF> LineRowRects(int number);
    void ScrollToLine(int number);
    void ScrollToEnd();
    // The line at the top of the view. A new layout of the lines (another font, width or
    // inline elements) keeps it there, and keeps the caret's line in view if it was.
    int FirstVisibleLine() const;

signals:
    void TextChanged();
    void CaretPositionChanged();
    // A new layout changed the height of a line, so the lines below it moved. Often sent
    // while the pane paints.
    void LineHeightsChanged();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    friend class LineNumberMargin;

    // Editing.
    void ApplyReplace(int offset, int length, const QString& text, bool caretFollows = false);
    void UserReplace(int offset, int length, const QString& text);
    void ReplayStep(const std::function<void()>& apply, int caret);
    void InsertUserText(const QString& text);
    void DeleteBackward(bool word);
    void DeleteForward(bool word);
    bool HandleEditKey(QKeyEvent* event);
    bool HandleMoveKey(QKeyEvent* event);

    // Caret.
    void MoveCaret(int offset, bool keepAnchor);
    void AfterCaretMaybeMoved();
    int NextCharacter(int offset) const;
    int PreviousCharacter(int offset) const;
    int NextWordStart(int offset) const;
    int PreviousWordStart(int offset) const;
    int VerticalTarget(int rows);
    int RowEdge(bool end);
    QRectF CaretRect();
    void EnsureCaretVisible();
    void RestartBlink();

    // Layout and geometry (content y: 0 at the top of line 1, without padding).
    void OnLinesChanged(const LineChange& change);
    void BuildLine(int index);
    void OnLineHeightsChanged();
    void Invalidate(int index);
    VisualLine& Visual(int number);
    qreal TextWidth() const;
    int LineTop(int number) const;  // content y
    int ScrollY() const;
    int HitTest(const QPointF& viewPoint);
    void UpdateScrollBar();
    void ApplyScrollToLine(int number);
    // Where the view stands, in lines, so that a new layout can put it back.
    struct ViewAnchor {
        int Line = 0;         // the first visible line; 0 at the very top
        int Into = 0;         // how far into that line the view's top edge lies, in pixels
        double Fraction = 0;  // and as a share of the line's height
        int CaretLine = 0;
        bool CaretShown = false;
    };
    ViewAnchor CaptureAnchor() const;
    // A whole new layout (width, font) keeps the same share of the first line at the top;
    // lines laid out again after an edit keep the same pixels there, so nothing slides.
    void RestoreAnchor(const ViewAnchor& anchor, bool relaidOut);
    bool LineInView(int number) const;
    void UpdateMargin();

    TextDocument document_;
    int caret_ = 0;
    int anchor_ = 0;
    int lastReportedCaret_ = 0;
    qreal preferredX_ = -1;

    UndoHistory history_;
    bool applyingUserEdit_ = false;  // the user's edit is being applied (TextChanged runs)
    bool replayingStep_ = false;     // an undo or redo step is being applied

    std::vector<std::unique_ptr<VisualLine>> visual_;
    std::vector<int> dirty_;
    bool allDirty_ = true;
    PrefixSumIndex heights_;
    qreal builtWidth_ = -1;
    int pendingScrollLine_ = 0;

    std::vector<IBackgroundRenderer*> backgroundRenderers_;
    std::vector<ILineTransformer*> transformers_;
    std::vector<IInlineElementGenerator*> generators_;

    QFont font_;
    QColor textColor_;
    QColor backgroundColor_;
    QColor endOfLineColor_ = QColor(255, 0, 0);
    QColor lineNumberColor_;
    QMargins padding_;
    bool showLineNumbers_ = true;
    bool showEndOfLine_ = true;
    bool readOnly_ = false;
    QPointer<QMenu> contextMenu_;
    LineNumberMargin* margin_ = nullptr;

    QTimer blinkTimer_;
    bool caretShown_ = true;
    bool selectingWithMouse_ = false;
};

}  // namespace TessalineQuillmere::TextEditor
