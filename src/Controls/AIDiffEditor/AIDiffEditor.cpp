/*
 * Shows an original text and its rewrite in two panes and keeps them matched line for line, so
 * line n on the right belongs to line n on the left. RequestRewriteAsync awaits the registered
 * handlers for one line, chunks passed to AppendChunk grow that line, and a word diff stored per
 * line then feeds the insert colouring and the deletion blocks. The flags isSettingText_,
 * isAdjustingRight_ and isRewritingAll_ tell the change handlers which edits are the code's own,
 * so code that writes to a pane must set the fitting one. UpdateSelectionUi moves the bands and
 * the toolbar to the selected line.
 */
#include "Controls/AIDiffEditor/AIDiffEditor.h"

#include <algorithm>

#include <QApplication>
#include <QClipboard>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QVBoxLayout>

#include "Controls/AIDiffEditor/DiffEditorResources.h"
#include "Controls/AIDiffEditor/FloatingToolbar.h"
#include "Controls/AIDiffEditor/PaneSplitter.h"
#include "Controls/AIDiffEditor/PaneTitle.h"
#include "Controls/AIDiffEditor/RoundedCorners.h"
#include "TextEditor/TextDocument.h"
#include "TextEditor/TextEditorWidget.h"
#include "UiKit/Controls/ElidedLabel.h"
#include "UiKit/Threading/Dispatcher.h"
#include "Util/EnglishWordDiff.h"
#include "Util/UnicodeText.h"

namespace TessalineQuillmere::Controls {

using TextEditor::TextEditorWidget;
using UiKit::ThemeVariant;

namespace {

// These limits bind the two font buttons only; SetEditorFontSize takes any size it is given.
constexpr double kMinFontSize = 8;
constexpr double kMaxFontSize = 72;
constexpr double kFontStep = 2;
constexpr int kToolbarLift = 45;   // the toolbar's top floats this far above the selected line
constexpr int kToolbarIndent = 20; // ...and this far in from the right pane's left edge

// A failure of a click's own coroutine has nobody to await it: it takes the road of every
// exception that escapes UI work (the entry point logs it).
QCoro::Task<void> ReportFailures(QCoro::Task<void> task) {
    // The task is a by-value parameter, so this coroutine's frame owns it until it ends. With a
    // reference it could be gone once the click handler has returned.
    try {
        co_await std::move(task);
    } catch (...) {
        UiKit::Dispatcher::UIThread().ReportUnhandledException(std::current_exception());
    }
}

// Text that makes a pane show count empty lines. A document has one line more than it has line
// breaks, so 3 lines need two breaks, and both 1 and 0 give an empty string.
QString EmptyLines(int count) {
    return QString(std::max(0, count - 1), u'\n');
}

}  // namespace

// The order matters: BuildLayout makes the panes and the toolbar that all later steps use, and the
// bands must exist before ApplyTheme, since ApplyRendererColors returns early without them.
AIDiffEditor::AIDiffEditor(QWidget* parent) : QWidget(parent) {
    insertColouring_.InsertBrush = QColor(QStringLiteral("#059669"));
    BuildLayout();
    ConfigureEditor(*leftEditor_);
    ConfigureEditor(*rightEditor_);
    leftBand_ = std::make_unique<SyncHighlighter>(*leftEditor_);
    rightBand_ = std::make_unique<SyncHighlighter>(*rightEditor_);
    leftEditor_->AddBackgroundRenderer(leftBand_.get());
    rightEditor_->AddBackgroundRenderer(rightBand_.get());
    // Only the right pane gets the diff marks. Both objects are members that the pane reaches by
    // pointer, so StoreDiff changes their maps in place and a redraw shows the result.
    rightEditor_->AddLineTransformer(&insertColouring_);
    rightEditor_->AddElementGenerator(&deletionBlocks_);
    ApplyFonts();
    // Connected in both directions, so a caret move in either pane scrolls the other one to the
    // same line.
    AttachEditorHandlers(*leftEditor_, *rightEditor_);
    AttachEditorHandlers(*rightEditor_, *leftEditor_);
    connect(leftEditor_, &TextEditorWidget::TextChanged, this, &AIDiffEditor::OnLeftEditorTextChanged);
    connect(rightEditor_, &TextEditorWidget::TextChanged, this, &AIDiffEditor::OnRightEditorTextChanged);
    // A line that gains a row (typed, streamed) moves the lines below it, also the toolbar's.
    // Queued: the layout is often done while the pane paints.
    connect(rightEditor_, &TextEditorWidget::LineHeightsChanged, this, &AIDiffEditor::KeepToolbarOnItsLine,
            Qt::QueuedConnection);
    connect(&UiKit::ThemeManager::Instance(), &UiKit::ThemeManager::Changed, this, &AIDiffEditor::ApplyTheme);
    ApplyTheme(UiKit::ThemeManager::Instance().Current());
}

// Members are destroyed before the QWidget base deletes its children. Left to the base, the panes
// would outlive leftBand_, rightBand_ and the other drawing helpers that they point to.
AIDiffEditor::~AIDiffEditor() {
    delete rootContainer_;  // the panes go before the renderers they draw with
}

// ---- layout -----------------------------------------------------------------------------

void AIDiffEditor::BuildLayout() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    rootContainer_ = new QWidget(this);
    rootContainer_->setObjectName(QStringLiteral("RootContainer"));
    outer->addWidget(rootContainer_);

    auto* rootLayout = new QGridLayout(rootContainer_);
    rootLayout->setContentsMargins(0, 0, 0, 0);
    auto* splitter = new PaneSplitter(rootContainer_);
    splitter->setObjectName(QStringLiteral("PaneSplitter"));
    // BuildPane also sets the editor, word count and button fields of its side. The panes have no
    // parent until the splitter takes them over, and the order of adding makes the original the
    // left one, index 0.
    QWidget* left = BuildPane(true);
    QWidget* right = BuildPane(false);
    left->setMinimumWidth(240);
    right->setMinimumWidth(340);
    splitter->addWidget(left);
    splitter->addWidget(right);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 1);
    rootLayout->addWidget(splitter, 0, 0);
    // Dragging the bar moves and rewraps the right pane without resizing this editor.
    connect(splitter, &QSplitter::splitterMoved, this, &AIDiffEditor::KeepToolbarOnItsLine);

    // The toolbar is a child of the root container but in no layout: it floats above the panes,
    // and UpdateSelectionUi places it in the container's coordinates.
    floatingToolbar_ = new FloatingToolbar(rootContainer_);
    connect(floatingToolbar_->RewriteButton(), &QPushButton::clicked, this, &AIDiffEditor::OnRewriteClick);
    connect(floatingToolbar_->RestoreButton(), &QPushButton::clicked, this, &AIDiffEditor::OnUseOriginalClick);
    new RoundedCorners(this, 12);
}

// The container must have its layout already, since the button is added to it here. Without a
// focus policy the button leaves the keyboard focus, and so the caret, in the pane the user was
// working in.
QPushButton* AIDiffEditor::AddHeaderButton(QWidget* buttons, const QString& text, const QString& styleClass) {
    auto* button = new QPushButton(text, buttons);
    button->setProperty("class", styleClass);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::NoFocus);
    buttons->layout()->addWidget(button);
    return button;
}

QWidget* AIDiffEditor::BuildPane(bool left) {
    auto* pane = new QWidget;
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QFrame(pane);
    header->setObjectName(QStringLiteral("PaneHeader"));
    header->setMinimumHeight(46);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(10);
    auto* title = new PaneTitle(left ? QStringLiteral("Original") : QStringLiteral("Rewrite Result"),
                                QStringLiteral("Words: 0"), header);
    title->Caption()->setObjectName(QStringLiteral("PaneCaption"));
    UiKit::ElidedLabel* count = title->Count();
    count->setObjectName(left ? QStringLiteral("LeftWordCountText") : QStringLiteral("RightWordCountText"));
    row->addWidget(title, 1);
    // The buttons keep their width in a narrow pane; the texts beside them give way.
    auto* buttons = new QWidget(header);
    buttons->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    auto* buttonRow = new QHBoxLayout(buttons);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->setSpacing(2);
    row->addWidget(buttons, 0, Qt::AlignVCenter);

    auto* editor = new TextEditorWidget(pane);
    editor->setObjectName(left ? QStringLiteral("LeftEditor") : QStringLiteral("RightEditor"));
    column->addWidget(header);
    column->addWidget(editor, 1);

    if (left) {
        leftEditor_ = editor;
        leftWordCountText_ = count;
        QPushButton* smaller = AddHeaderButton(buttons, QStringLiteral("A⁻"), QStringLiteral("ghost"));
        smaller->setProperty("compact", true);
        smaller->setToolTip(QStringLiteral("Decrease font size"));
        smaller->setObjectName(QStringLiteral("DecreaseFontSizeButton"));
        QPushButton* larger = AddHeaderButton(buttons, QStringLiteral("A⁺"), QStringLiteral("ghost"));
        larger->setProperty("compact", true);
        larger->setToolTip(QStringLiteral("Increase font size"));
        larger->setObjectName(QStringLiteral("IncreaseFontSizeButton"));
        QPushButton* clear = AddHeaderButton(buttons, QStringLiteral("🗑 Clear"), QStringLiteral("ghost-danger"));
        clear->setObjectName(QStringLiteral("ClearLeftButton"));
        connect(smaller, &QPushButton::clicked, this, &AIDiffEditor::OnDecreaseFontSizeClick);
        connect(larger, &QPushButton::clicked, this, &AIDiffEditor::OnIncreaseFontSizeClick);
        connect(clear, &QPushButton::clicked, this, &AIDiffEditor::OnClearLeftClick);

        leftContextMenu_ = new QMenu(this);
        // Takes a pointer to the pane's method, so one lambda serves all four entries. The focus
        // goes back to the left pane after the action, so the user can type on at once.
        auto addItem = [this](const QString& text, void (TextEditorWidget::*action)()) {
            connect(leftContextMenu_->addAction(text), &QAction::triggered, this, [this, action] {
                (leftEditor_->*action)();
                leftEditor_->setFocus();
            });
        };
        addItem(QStringLiteral("Cut"), &TextEditorWidget::Cut);
        addItem(QStringLiteral("Copy"), &TextEditorWidget::Copy);
        addItem(QStringLiteral("Paste"), &TextEditorWidget::Paste);
        leftContextMenu_->addSeparator();
        addItem(QStringLiteral("Select All"), &TextEditorWidget::SelectAll);
        editor->SetContextMenu(leftContextMenu_);
    } else {
        rightEditor_ = editor;
        rightWordCountText_ = count;
        showChangesButton_ = AddHeaderButton(buttons, QStringLiteral("Show deletions"), QStringLiteral("ghost-toggle"));
        showChangesButton_->setObjectName(QStringLiteral("ShowChangesButton"));
        showChangesButton_->setCheckable(true);
        QPushButton* copy = AddHeaderButton(buttons, QStringLiteral("📋 Copy"), QStringLiteral("ghost"));
        copy->setObjectName(QStringLiteral("CopyButton"));
        QPushButton* clear = AddHeaderButton(buttons, QStringLiteral("🗑 Clear"), QStringLiteral("ghost-danger"));
        clear->setObjectName(QStringLiteral("ClearRightButton"));
        connect(showChangesButton_, &QPushButton::clicked, this, &AIDiffEditor::OnShowChangesClick);
        connect(copy, &QPushButton::clicked, this, &AIDiffEditor::OnCopyClick);
        connect(clear, &QPushButton::clicked, this, &AIDiffEditor::OnClearRightClick);
    }
    return pane;
}

void AIDiffEditor::ConfigureEditor(TextEditorWidget& pane) {
    pane.SetShowLineNumbers(true);
    pane.SetShowEndOfLineMarks(true);
    pane.SetEndOfLineMarkColor(QColor(255, 0, 0));
    pane.SetTextPadding(QMargins(10, 0, 10, 0));
    pane.SetReadOnly(false);
}

void AIDiffEditor::AttachEditorHandlers(TextEditorWidget& source, TextEditorWidget& target) {
    // Silent while a pane is filled by code, when the two may differ in line count, and during a
    // full rewrite, when AppendChunk and UpdateLine do the scrolling and the toolbar stays hidden.
    connect(&source, &TextEditorWidget::CaretPositionChanged, this, [this, &source, &target] {
        if (isSettingText_ || isRewritingAll_)
            return;
        const int line = source.CaretLine();
        target.ScrollToLine(line);
        UpdateSelectionUi(line);
    });
}

// Sets the colours the style sheet does not carry directly on the editors, the splitter and the
// renderers. It needs the finished layout, as the splitter is looked up among the children and
// used without a check.
void AIDiffEditor::ApplyTheme(ThemeVariant variant) {
    setStyleSheet(DiffEditorStyleSheet(variant));
    leftEditor_->SetBackgroundColor(DiffEditorResource(QStringLiteral("DiffEditor.LeftEditorBackground"), variant));
    rightEditor_->SetBackgroundColor(DiffEditorResource(QStringLiteral("DiffEditor.RightEditorBackground"), variant));
    const QColor subtle = DiffEditorResource(QStringLiteral("DiffEditor.SubtleForeground"), variant);
    leftEditor_->SetLineNumberColor(subtle);
    rightEditor_->SetLineNumberColor(subtle);
    findChild<PaneSplitter*>()->SetBarColor(DiffEditorResource(QStringLiteral("DiffEditor.SplitterBackground"), variant));
    ApplyRendererColors(variant == ThemeVariant::Dark);
    update();
}

void AIDiffEditor::ApplyRendererColors(bool dark) {
    if (!leftBand_ || !rightBand_)
        return;
    insertColouring_.InsertBrush = QColor(dark ? QStringLiteral("#A6E3A1") : QStringLiteral("#059669"));
    deletionBlocks_.DeletionForeground = QColor(dark ? QStringLiteral("#F38BA8") : QStringLiteral("#DC2626"));
    deletionBlocks_.DeletionBackground = QColor(dark ? QStringLiteral("#3A1E26") : QStringLiteral("#FFF1F2"));
    // The top byte is the opacity: 0x20 is 32 of 255, about 13 percent, and 0x14 is 20 of 255,
    // about 8 percent. fromRgba keeps it, whereas the QColor constructor that takes a QRgb would
    // drop it and paint a solid band.
    const QColor band = QColor::fromRgba(dark ? 0x20CDD6F4 : 0x14000000);
    leftBand_->HighlightBrush = band;
    rightBand_->HighlightBrush = band;
    const QColor text(dark ? QStringLiteral("#CDD6F4") : QStringLiteral("#1A1D2E"));
    leftEditor_->SetTextColor(text);
    rightEditor_->SetTextColor(text);
    leftEditor_->Redraw();
    rightEditor_->Redraw();
}

void AIDiffEditor::ApplyFonts() {
    // Both panes and the deletion blocks between their words share one font.
    QFont font = QGuiApplication::font();
    if (!fontFamily_.isEmpty())
        font.setFamilies(fontFamily_);
    font.setStyleHint(QFont::Monospace);
    // Qt accepts only pixel sizes above zero, so the size is rounded and held at 1 or more: 12.6
    // becomes 13, and 0 becomes 1.
    font.setPixelSize(std::max(1, qRound(fontSize_)));
    deletionBlocks_.DeletionFont = font;
    leftEditor_->SetEditorFont(font);
    rightEditor_->SetEditorFont(font);
    KeepToolbarOnItsLine();
}

// ---- properties and events --------------------------------------------------------------

void AIDiffEditor::SetOriginalText(const QString& text) {
    if (text == originalText_)
        return;
    originalText_ = text;
    emit OriginalTextChanged();
    SetContent(text);
}

void AIDiffEditor::SetEditorFontFamily(const QStringList& families) {
    if (families == fontFamily_)
        return;
    fontFamily_ = families;
    ApplyFonts();
    emit EditorFontChanged();
}

void AIDiffEditor::SetEditorFontSize(double size) {
    if (size == fontSize_)
        return;
    fontSize_ = size;
    ApplyFonts();
    emit EditorFontChanged();
}

// The returned id is the handle for RemoveRewriteRequestedHandler, as functions cannot be
// compared. Ids only count up, so an old id never removes a newer handler. Handlers run in the
// order they were added.
int AIDiffEditor::AddRewriteRequestedHandler(RewriteRequestedHandler handler) {
    handlers_.push_back({nextHandlerId_, std::move(handler)});
    return nextHandlerId_++;
}

void AIDiffEditor::RemoveRewriteRequestedHandler(int id) {
    std::erase_if(handlers_, [id](const Handler& handler) { return handler.Id == id; });
}

// Reads the left pane as it stands, with the user's edits; originalText_ holds the text that was
// set last and does not follow them.
QString AIDiffEditor::GetOriginalText() const {
    return leftEditor_->Text();
}

// ---- line functions ---------------------------------------------------------------------

QStringList AIDiffEditor::SplitParagraphs(const QString& text) {
    return TextEditor::TextDocument::NormalizeLineBreaks(text).split(u'\n');
}

QString AIDiffEditor::GetOriginalParagraph(int line) const {
    return leftEditor_->LineText(std::max(1, std::min(line, leftEditor_->LineCount())));
}

// The selected line may have vanished through an edit on the left or be -1 when nothing is
// selected; then the caret's line in the right pane stands in for it.
int AIDiffEditor::GetSelectedLineNumber() const {
    if (selectedLine_ >= 1 && selectedLine_ <= leftEditor_->LineCount())
        return selectedLine_;
    return std::max(1, rightEditor_->CaretLine());
}

// Turns the word diff into positions in the rewritten text. Only equal and inserted runs move the
// position, because deleted words are not in that text. If "a big cat" becomes "a small cat" with
// the runs "a ", minus "big", plus "small", " cat", the deletion sits at 2, the insertion covers 2
// to 7, and the position ends at 11, the length of the new text.
std::pair<std::vector<InsertedRange>, std::vector<DeletedPiece>> AIDiffEditor::ComputeDiff(
    const QString& source, const QString& rewritten) const {
    std::vector<InsertedRange> inserted;
    std::vector<DeletedPiece> deleted;
    int position = 0;
    for (const Util::WordDiff& run : Util::EnglishWordDiff::Compare(source, rewritten, differ_)) {
        const int length = static_cast<int>(run.Text.size());
        switch (run.Operation) {
        case DiffMatchPatch::Operation::DELETE:
            deleted.push_back({run.Text, position});
            break;
        case DiffMatchPatch::Operation::INSERT:
            inserted.push_back({position, length});
            position += length;
            break;
        case DiffMatchPatch::Operation::EQUAL:
            position += length;
            break;
        }
    }
    return {std::move(inserted), std::move(deleted)};
}

// Replaces both entries of the line, so marks of an earlier rewrite do not linger. It draws
// nothing; callers redraw the line afterwards.
void AIDiffEditor::StoreDiff(int line, const QString& source, const QString& rewritten) {
    auto [inserted, deleted] = ComputeDiff(source, rewritten);
    insertColouring_.InsertedRanges[line] = std::move(inserted);
    deletionBlocks_.Deletions[line] = std::move(deleted);
}

void AIDiffEditor::SetRightText(const QString& text) {
    QScopedValueRollback guard(isSettingText_, true);
    rightEditor_->SetText(text);
}

void AIDiffEditor::ClearMarks() {
    insertColouring_.InsertedRanges.clear();
    deletionBlocks_.Deletions.clear();
}

void AIDiffEditor::SetContent(const QString& text) {
    const QStringList lines = SplitParagraphs(text);
    {
        // Covers both panes at once. Otherwise the left pane's change handler would run while the
        // right one still holds the old text, and would start cutting or padding it.
        QScopedValueRollback guard(isSettingText_, true);
        leftEditor_->SetText(lines.join(u'\n'));
        rightEditor_->SetText(EmptyLines(static_cast<int>(lines.size())));
    }
    streamedText_.clear();
    ClearMarks();
    selectedLine_ = lines.isEmpty() ? -1 : 1;
    leftEditor_->Redraw();
    rightEditor_->Redraw();
    UpdateSelectionUi(selectedLine_);
    UpdateLeftWordCount();
    UpdateRightWordCount();
}

void AIDiffEditor::EnsureRightEditorLineCountMatchesLeft() {
    const int count = leftEditor_->LineCount();
    const int rightCount = rightEditor_->LineCount();
    if (rightCount == count)
        return;
    // Lines go or come at the end only, so the user's edits above stay undoable.
    {
        QScopedValueRollback guard(isSettingText_, true);
        if (rightCount < count) {
            rightEditor_->Replace(rightEditor_->TextLength(), 0, QString(count - rightCount, u'\n'));
        } else {
            const int cut = rightEditor_->Line(count).EndOffset();
            rightEditor_->Replace(cut, rightEditor_->TextLength() - cut, QString());
        }
    }
    RemoveInvalidDiffEntries(count);
}

void AIDiffEditor::RemoveInvalidDiffEntries(int lineCount) {
    // The maps are ordered by line, and upper_bound finds the first key above the count. With a
    // count of 3 and entries for 1, 3, 4 and 7, the last two go.
    insertColouring_.InsertedRanges.erase(insertColouring_.InsertedRanges.upper_bound(lineCount),
                                          insertColouring_.InsertedRanges.end());
    deletionBlocks_.Deletions.erase(deletionBlocks_.Deletions.upper_bound(lineCount), deletionBlocks_.Deletions.end());
}

// ---- rewriting --------------------------------------------------------------------------

QCoro::Task<void> AIDiffEditor::RewriteAllAsync(Tasks::CancellationToken token, std::optional<std::set<int>> linesToKeep) {
    TurnOffShowDeletion();
    streamedText_.clear();
    ClearMarks();
    SetRightText(EmptyLines(leftEditor_->LineCount()));
    rightEditor_->Redraw();
    UpdateRightWordCount();
    isRewritingAll_ = true;
    leftBand_->SelectedLine = -1;
    rightBand_->SelectedLine = -1;
    leftEditor_->Redraw();
    rightEditor_->Redraw();
    floatingToolbar_->hide();

    // Runs on success as well as on failure or cancellation, before the exception travels on. If
    // the flag stayed set, caret moves would go on being ignored and the toolbar would not follow
    // its line.
    auto finish = [this] {
        isRewritingAll_ = false;
        UpdateRightWordCount();
        UpdateSelectionUi(selectedLine_ < 1 ? 1 : selectedLine_);
    };
    try {
        // The line count is read afresh for every line: the user may edit during a run.
        for (int line = 1; line <= leftEditor_->LineCount(); ++line) {
            token.ThrowIfCancellationRequested();
            if (linesToKeep && linesToKeep->contains(line)) {
                UpdateLine(line, GetOriginalParagraph(line));
                rightEditor_->ScrollToLine(line);
                continue;
            }
            co_await RequestRewriteAsync(line, token);
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

// Rewrites one line, for the toolbar button and for RewriteAllAsync alike. A blank source empties
// the right line without calling a handler; with no handlers the right line stays as it is. During
// a full run the count and the toolbar are left to the caller.
QCoro::Task<void> AIDiffEditor::RequestRewriteAsync(int line, Tasks::CancellationToken token) {
    EnsureRightEditorLineCountMatchesLeft();
    const QString source = GetOriginalParagraph(line);
    if (Util::IsBlank(source)) {
        UpdateLine(line, QString());
        co_return;
    }
    if (handlers_.empty())
        co_return;
    if (!isRewritingAll_)
        UpdateSelectionUi(line);

    const std::vector<Handler> handlers = handlers_;  // a handler may unsubscribe meanwhile
    for (const Handler& handler : handlers) {
        token.ThrowIfCancellationRequested();
        co_await handler.Function(line, source, token);
    }

    // The diff is made from the collected stream, once all handlers are done. Taking the entry out
    // of the map lets the next rewrite of this line begin with an empty stream.
    QString text;
    if (auto found = streamedText_.find(line); found != streamedText_.end()) {
        text = std::move(found->second);
        streamedText_.erase(found);
    }
    StoreDiff(line, source, text);
    rightEditor_->RedrawLine(line);
    if (!isRewritingAll_) {
        UpdateRightWordCount();
        UpdateSelectionUi(line);
    }
}

// Adds a piece of a running rewrite to its line. It stores no diff, as that waits until
// RequestRewriteAsync has the full text. Line numbers outside the pane go to its first or last
// line.
void AIDiffEditor::AppendChunk(int line, const QString& chunk) {
    if (chunk.isEmpty())
        return;
    const int count = rightEditor_->LineCount();
    if (count <= 0)
        return;
    const int target = line <= 0 ? 1 : std::min(line, count);
    QString& streamed = streamedText_[target];
    {
        QScopedValueRollback guard(isAdjustingRight_, true);
        const TextEditor::DocumentLine right = rightEditor_->Line(target);
        // The line becomes the whole stream so far. While nobody edited it, it already
        // holds the stream before this chunk, so appending the chunk is the same and cheap.
        if (rightEditor_->LineText(target) == streamed)
            rightEditor_->Replace(right.EndOffset(), 0, chunk);
        else
            rightEditor_->Replace(right.Offset, right.Length, streamed + chunk);
    }
    streamed += chunk;
    rightEditor_->RedrawLine(target);
    if (isRewritingAll_)
        rightEditor_->ScrollToLine(target);
}

// Sets a whole right line at once and stores its diff against the left line. With
// isAdjustingRight_ set, the change handler does not take this for typing, so the display of
// deletions stays on.
void AIDiffEditor::UpdateLine(int line, const QString& text) {
    EnsureRightEditorLineCountMatchesLeft();
    const int target = line <= 0 ? 1 : std::min(line, std::max(rightEditor_->LineCount(), 1));
    const QString source = leftEditor_->LineText(target);
    {
        QScopedValueRollback guard(isAdjustingRight_, true);
        const TextEditor::DocumentLine right = rightEditor_->Line(target);
        rightEditor_->Replace(right.Offset, right.Length, text);
    }
    StoreDiff(target, source, text);
    rightEditor_->RedrawLine(target);
    if (isRewritingAll_)
        rightEditor_->ScrollToLine(target);
    if (target == selectedLine_ && !isRewritingAll_)
        UpdateSelectionUi(target);
    UpdateRightWordCount();
}

// ---- selection and counts ---------------------------------------------------------------

void AIDiffEditor::UpdateSelectionUi(int line) {
    const int common = std::min(leftEditor_->LineCount(), rightEditor_->LineCount());
    if (line <= 0 || common <= 0) {
        selectedLine_ = -1;
        floatingToolbar_->hide();
        return;
    }
    const int selected = std::min(line, common);
    selectedLine_ = selected;
    leftBand_->SelectedLine = selected;
    rightBand_->SelectedLine = selected;
    leftEditor_->RedrawBackground();
    rightEditor_->RedrawBackground();

    const QList<QRectF> rows = rightEditor_->LineRowRects(selected);
    const QRectF first = rows.isEmpty() ? QRectF() : rows.front();
    if (first.height() <= 0) {  // the line is not on screen
        floatingToolbar_->hide();
        return;
    }
    // Row positions are relative to the viewport, while the toolbar is placed in the root
    // container, so both corners are mapped there first.
    const QRect text(rightEditor_->viewport()->mapTo(rootContainer_, QPoint(0, 0)), rightEditor_->viewport()->size());
    const QPoint left = rightEditor_->mapTo(rootContainer_, QPoint(kToolbarIndent, 0));
    // With the text starting at 46 and the row at 100, the toolbar's top is 46 + 100 - 45 = 101. A
    // row at 10 would give 11, inside the header, so it goes below instead: if that row ends at 30
    // and the toolbar is 36 high, its top is 46 + 30 + 45 - 36 = 85. That leaves a gap of 9, the
    // same as above a line.
    int top = text.top() + qRound(first.top()) - kToolbarLift;
    if (top < text.top()) {
        // Above the line it would cover the pane's header: below the line's last row,
        // as far from it as it would stand above, and within the text.
        const int height = floatingToolbar_->BorderGeometry().height();
        const int below = text.top() + qRound(rows.back().bottom()) + kToolbarLift - height;
        // QRect's bottom is its last pixel row, top + height - 1, hence the added 1.
        top = std::min(below, text.bottom() + 1 - height);
    }
    floatingToolbar_->PlaceBorderAt(QPoint(left.x(), std::max(0, top)));
    floatingToolbar_->show();
    floatingToolbar_->raise();
}

// Only moves a toolbar that is already showing, so a resize or a font change does not bring back
// one that was hidden. In the constructor, where ApplyFonts calls this, nothing is visible yet and
// it does nothing.
void AIDiffEditor::KeepToolbarOnItsLine() {
    if (floatingToolbar_->isVisible() && !isRewritingAll_)
        UpdateSelectionUi(selectedLine_);
}

void AIDiffEditor::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    KeepToolbarOnItsLine();  // the panes have their new widths already
}

void AIDiffEditor::UpdateLeftWordCount() {
    leftWordCountText_->SetText(QStringLiteral("Words: %1").arg(Util::EnglishWordDiff::CountWords(leftEditor_->Text())));
}

void AIDiffEditor::UpdateRightWordCount() {
    rightWordCountText_->SetText(QStringLiteral("Words: %1").arg(Util::EnglishWordDiff::CountWords(rightEditor_->Text())));
}

// ---- pane handlers ----------------------------------------------------------------------

void AIDiffEditor::OnLeftEditorTextChanged() {
    if (isSettingText_)
        return;
    // Matching the counts comes first: it drops entries past the new end, and the selection below
    // is limited to the lines both panes have.
    EnsureRightEditorLineCountMatchesLeft();
    // Every mark goes; only the lines that had one need a new layout (typing on the left
    // of a long text must not lay out the whole right pane at every keystroke).
    std::set<int> marked;
    for (const auto& entry : insertColouring_.InsertedRanges)
        marked.insert(entry.first);
    for (const auto& entry : deletionBlocks_.Deletions)
        marked.insert(entry.first);
    ClearMarks();
    for (int line : marked)
        rightEditor_->RedrawLine(line);
    UpdateSelectionUi(std::max(1, leftEditor_->CaretLine()));
    UpdateLeftWordCount();
}

// Reacts to the user's own edits in the right pane and restores the line count that the pairing
// rests on. An edit within one line only renews the diff of the caret's line.
void AIDiffEditor::OnRightEditorTextChanged() {
    if (isSettingText_ || isAdjustingRight_)
        return;
    TurnOffShowDeletion();
    const int leftCount = leftEditor_->LineCount();
    const int rightCount = rightEditor_->LineCount();
    if (rightCount != leftCount) {
        QScopedValueRollback guard(isAdjustingRight_, true);
        // Extra line breaks are folded into the caret's line; missing ones come back after it.
        while (rightEditor_->LineCount() > leftCount) {
            const int line = std::clamp(std::min(rightEditor_->CaretLine(), rightEditor_->LineCount() - 1), 1, leftCount);
            if (line >= rightEditor_->LineCount())
                break;
            rightEditor_->Replace(rightEditor_->Line(line).EndOffset(), 1, QString());
        }
        while (rightEditor_->LineCount() < leftCount) {
            const int line = std::clamp(rightEditor_->CaretLine(), 1, rightEditor_->LineCount());
            rightEditor_->Replace(rightEditor_->Line(line).EndOffset(), 0, QStringLiteral("\n"));
        }
        RemoveInvalidDiffEntries(leftCount);
        rightEditor_->Redraw();
    } else {
        const int line = rightEditor_->CaretLine();
        if (line < 1 || line > leftCount)
            return;
        StoreDiff(line, leftEditor_->LineText(line), rightEditor_->LineText(line));
        rightEditor_->RedrawLine(line);
        if (!isRewritingAll_)
            UpdateSelectionUi(line);
    }
    UpdateRightWordCount();
}

// Called before edits and rewrites of the right pane, as the deletions shown would no longer fit
// the text. Unchecking the button by code does not emit clicked, so OnShowChangesClick is not run
// again.
void AIDiffEditor::TurnOffShowDeletion() {
    if (!showDeletions_)
        return;
    showDeletions_ = false;
    deletionBlocks_.ShowDeletions = false;
    deletionBlocks_.Deletions.clear();
    showChangesButton_->setChecked(false);
    rightEditor_->Redraw();
}

// Compares the lines as they stand now, since the stored deletions may have been cleared or may
// predate an edit. Lines without deletions get no entry, and the insert colouring is not touched.
void AIDiffEditor::RecomputeAllDeletions() {
    deletionBlocks_.Deletions.clear();
    const int count = std::min(leftEditor_->LineCount(), rightEditor_->LineCount());
    for (int line = 1; line <= count; ++line) {
        auto deleted = ComputeDiff(leftEditor_->LineText(line), rightEditor_->LineText(line)).second;
        if (!deleted.empty())
            deletionBlocks_.Deletions[line] = std::move(deleted);
    }
}

// ---- buttons ----------------------------------------------------------------------------

void AIDiffEditor::OnShowChangesClick() {
    // Qt changes the checked state before it emits clicked, so this is already the new state.
    showDeletions_ = showChangesButton_->isChecked();
    deletionBlocks_.ShowDeletions = showDeletions_;
    if (showDeletions_)
        RecomputeAllDeletions();
    rightEditor_->Redraw();
    KeepToolbarOnItsLine();
}

void AIDiffEditor::OnRewriteClick() {
    TurnOffShowDeletion();
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without an
    // awaiter. The token is the empty one, so a rewrite started here cannot be cancelled.
    ReportFailures(RequestRewriteAsync(GetSelectedLineNumber(), Tasks::CancellationToken::None()));
}

void AIDiffEditor::OnUseOriginalClick() {
    const int line = GetSelectedLineNumber();
    UpdateLine(line, GetOriginalParagraph(line));
    // UpdateLine refreshes the toolbar only when the line was already selected; this also covers a
    // line that GetSelectedLineNumber took from the caret.
    UpdateSelectionUi(line);
}

void AIDiffEditor::OnClearLeftClick() {
    // Empties both panes, as a rewrite without its original has no line to belong to.
    SetContent(QString());
}

void AIDiffEditor::OnClearRightClick() {
    TurnOffShowDeletion();
    // The pane keeps one empty line per original line. SetRightText silences the change handler,
    // so the marks, the redraw and the word count are dealt with here.
    SetRightText(EmptyLines(leftEditor_->LineCount()));
    ClearMarks();
    rightEditor_->Redraw();
    UpdateRightWordCount();
}

void AIDiffEditor::OnCopyClick() {
    // Copies the rewritten text alone: deletions live in deletionBlocks_, not in the document, so
    // they are left out even while shown.
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(rightEditor_->Text());
}

void AIDiffEditor::OnIncreaseFontSizeClick() {
    // Near the limit the step is shortened, 71 + 2 gives 72. At the limit the size is unchanged,
    // and SetEditorFontSize returns without a signal.
    SetEditorFontSize(std::min(fontSize_ + kFontStep, kMaxFontSize));
}

void AIDiffEditor::OnDecreaseFontSizeClick() {
    SetEditorFontSize(std::max(fontSize_ - kFontStep, kMinFontSize));
}

}  // namespace TessalineQuillmere::Controls
