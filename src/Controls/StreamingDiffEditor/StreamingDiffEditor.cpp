/*
 * Shows one of two texts in a read-only editor, the original or the streamed buffer, with
 * showsStreamedText_ choosing between them. Property setters and StartStreaming replace the whole
 * document through RebuildDocument, while AppendChunk adds only the new piece and leaves the marks
 * to a timer. A recompute diffs the original against the buffer and turns insertions into per-line
 * ranges, which the line transformer holds for the editor to draw. Those ranges are right only
 * while the buffer and the document hold the same characters, so each change goes to both.
 */
#include "Controls/StreamingDiffEditor/StreamingDiffEditor.h"

#include <algorithm>

#include <QApplication>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>

#include "TextEditor/TextDocument.h"
#include "TextEditor/TextEditorWidget.h"
#include "UiKit/Threading/Dispatcher.h"
#include "Util/EnglishWordDiff.h"

namespace TessalineQuillmere::Controls {

namespace {
// A recompute diffs the full buffer, so this interval bounds how often that cost is paid during a
// stream.
constexpr std::chrono::milliseconds kHighlightInterval(200);
}  // namespace

StreamingDiffEditor::StreamingDiffEditor(QWidget* parent)
    : QWidget(parent), fontFamily_(QApplication::font().families()) {
    editor_ = new TextEditor::TextEditorWidget(this);
    editor_->setObjectName(QStringLiteral("StreamingEditor"));
    editor_->SetReadOnly(true);
    editor_->SetShowLineNumbers(false);
    editor_->SetShowEndOfLineMarks(false);
    editor_->SetTextPadding(QMargins(12, 8, 12, 8));
    editor_->SetBackgroundColor(Qt::transparent);
    ApplyFont();

    insertColouring_.InsertBrush = QColor(QStringLiteral("#059669"));
    // The editor gets a pointer to a member of this object, so the colouring has to outlive it;
    // the destructor sees to that.
    editor_->AddLineTransformer(&insertColouring_);
    highlightTimer_.SetInterval(kHighlightInterval);
    connect(&highlightTimer_, &UiKit::DispatcherTimer::Tick, this, &StreamingDiffEditor::OnHighlightTimerTick);

    titleBlock_ = new QLabel(title_);
    titleBlock_->setObjectName(QStringLiteral("TitleText"));
    QFont titleFont = titleBlock_->font();
    titleFont.setWeight(QFont::DemiBold);
    titleFont.setPixelSize(13);
    titleBlock_->setFont(titleFont);

    wordCountBlock_ = new QLabel(QStringLiteral("Words: 0"));
    wordCountBlock_->setObjectName(QStringLiteral("WordCountText"));
    QFont countFont = wordCountBlock_->font();
    countFont.setPixelSize(12);
    wordCountBlock_->setFont(countFont);
    auto* dimmed = new QGraphicsOpacityEffect(wordCountBlock_);
    dimmed->setOpacity(0.6);
    wordCountBlock_->setGraphicsEffect(dimmed);

    auto* header = new QFrame;
    header->setObjectName(QStringLiteral("StreamingHeader"));
    header->setMinimumHeight(46);
    header->setStyleSheet(QStringLiteral("QFrame#StreamingHeader { border: none; border-bottom: 1px solid rgba(128,128,128,38); }"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(10);
    row->addWidget(titleBlock_, 0, Qt::AlignVCenter);
    row->addWidget(wordCountBlock_, 0, Qt::AlignVCenter);
    row->addStretch(1);

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->addWidget(header, 0, 0);
    grid->addWidget(editor_, 1, 0);
    grid->setRowStretch(1, 1);

    // Comes last because it writes to both the editor and the word count label.
    RebuildDocument();
}

StreamingDiffEditor::~StreamingDiffEditor() {
    // Members are destroyed before the QWidget base deletes its children, so leaving the editor to
    // its parent would let it outlive insertColouring_. Deleting a child also takes it off the
    // parent's list, so it is not deleted twice.
    delete editor_;  // the pane goes before the colouring it draws with
}

// ---- properties -------------------------------------------------------------------------

void StreamingDiffEditor::SetOriginalText(const QString& text) {
    originalText_ = text;
    originalCopy_ = text;  // a null text reads as empty
    RebuildDocument();
}

void StreamingDiffEditor::SetRewrittenText(const QString& text) {
    rewrittenText_ = text;
    // An empty text switches the pane back to the original, without marks.
    showsStreamedText_ = !text.isEmpty();
    // The document keeps every line break as one "\n"; so does the buffer, so that the
    // diff's positions in the buffer are positions in the document.
    streamBuffer_ = showsStreamedText_ ? TextEditor::TextDocument::NormalizeLineBreaks(text) : QString();
    RebuildDocument();
}

void StreamingDiffEditor::SetEditorFontFamily(const QStringList& families) {
    fontFamily_ = families;
    ApplyFont();
}

void StreamingDiffEditor::SetEditorFontSize(double size) {
    fontSize_ = size;
    ApplyFont();
}

void StreamingDiffEditor::SetTitle(const QString& title) {
    title_ = title;
    titleBlock_->setText(title);
}

void StreamingDiffEditor::ApplyFont() {
    QFont font = QApplication::font();
    if (!fontFamily_.isEmpty())
        font.setFamilies(fontFamily_);
    // QFont accepts only pixel sizes above zero, so a size such as 0.4, which rounds to 0, becomes
    // 1.
    font.setPixelSize(std::max(1, qRound(fontSize_)));
    editor_->SetEditorFont(font);  // also redraws the pane
}

// ---- streaming --------------------------------------------------------------------------

void StreamingDiffEditor::StartStreaming() {
    showsStreamedText_ = true;
    streamBuffer_.clear();
    // Work still pending from an earlier stream is dropped here; the rebuild below computes the
    // marks afresh for the empty buffer.
    highlightTimer_.Stop();
    highlightsStale_ = false;
    RebuildDocument();
}

void StreamingDiffEditor::AppendChunk(const QString& chunk) {
    if (chunk.isEmpty())
        return;
    if (!showsStreamedText_) {
        // Chunks without a start: switch to the stream, keeping marks and count for now.
        showsStreamedText_ = true;
        streamBuffer_.clear();
        // Takes the original out of the document, so that the first piece lands at position 0 in
        // the document as it does in the buffer.
        editor_->SetText(QString());
    }
    const QString piece = TextEditor::TextDocument::NormalizeLineBreaks(chunk);  // as the document stores it
    streamBuffer_ += piece;
    editor_->Replace(editor_->TextLength(), 0, piece);  // only the new text, at the end
    // Counts the whole buffer, not the piece, since a word can be split over chunks: "hel" then
    // "lo" is one word.
    UpdateWordCount(streamBuffer_);
    ScrollToBottom();
    highlightsStale_ = true;
    // Started only when idle, so a chunk that arrives in mid-interval is covered by the tick
    // already due.
    if (!highlightTimer_.IsEnabled())
        highlightTimer_.Start();
}

void StreamingDiffEditor::FinishStreaming() {
    highlightTimer_.Stop();
    // When nothing arrived since the last tick, the present marks already cover the whole buffer
    // and no diff is needed.
    if (highlightsStale_) {
        highlightsStale_ = false;
        RecomputeDiffHighlights();
    }
}

void StreamingDiffEditor::OnHighlightTimerTick() {
    // The timer keeps running between chunks until the stream finishes or restarts, so a tick with
    // no new text ends here.
    if (!highlightsStale_)
        return;
    highlightsStale_ = false;
    RecomputeDiffHighlights();
}

// ---- document and marks -----------------------------------------------------------------

void StreamingDiffEditor::RebuildDocument() {
    const QString text = showsStreamedText_ ? streamBuffer_ : originalCopy_;
    editor_->SetText(text);
    RecomputeDiffHighlights();
    UpdateWordCount(text);
    if (showsStreamedText_)
        ScrollToBottom();
}

void StreamingDiffEditor::RecomputeDiffHighlights() {
    // Cleared in both modes, so marks from a stream do not stay behind on the original text.
    insertColouring_.InsertedRanges.clear();
    if (showsStreamedText_)
        ComputeAndApplyDiff(originalCopy_, streamBuffer_);
    // The ranges change without any change to the document, so the editor has to be told to draw
    // again.
    editor_->Redraw();
}

void StreamingDiffEditor::ComputeAndApplyDiff(const QString& original, const QString& streamed) {
    // Position in the streamed text. Equal and inserted runs advance it; deleted text is not in
    // the document, so it does not. With runs "a " equal, "big " inserted and "cat" equal, the
    // insertion is marked from 2 to 6 and the position ends at 9.
    int position = 0;
    for (const Util::WordDiff& run : Util::EnglishWordDiff::Compare(original, streamed, differ_)) {
        const int length = static_cast<int>(run.Text.size());
        switch (run.Operation) {
        case DiffMatchPatch::Operation::DELETE:
            break;
        case DiffMatchPatch::Operation::INSERT:
            AddInsertion(position, position + length);
            position += length;
            break;
        case DiffMatchPatch::Operation::EQUAL:
            position += length;
            break;
        }
    }
}

// Splits an inserted range of the document at its line breaks: one piece per line, the
// breaks themselves never marked.
void StreamingDiffEditor::AddInsertion(int start, int end) {
    const TextEditor::TextDocument& document = editor_->Document();
    // Keeps both ends inside the document before they are used to look up lines; a range that ends
    // up empty skips the loop.
    end = std::clamp(end, 0, document.Length());
    start = std::clamp(start, 0, document.Length());
    while (start < end) {
        const int number = document.LineNumberAt(start);
        const int lineOffset = document.LineOffset(number);
        // Position of the line's break, or the end of the text on the last line. For "ab\ncd" and
        // the range 1 to 5, the first line gives offset 1, length 1; start then moves past the
        // break to 3, and the second line gives offset 0, length 2.
        const int lineEnd = lineOffset + static_cast<int>(document.LineText(number).size());
        int pieceEnd = std::min(lineEnd, end);
        // False when start sits on the break itself, as on an empty line, so no zero-length range
        // is stored.
        if (start < pieceEnd)
            insertColouring_.InsertedRanges[number].push_back({start - lineOffset, pieceEnd - start});
        if (pieceEnd >= lineEnd)
            pieceEnd = lineEnd + 1;  // the start of the next line
        // Each pass must move start forward, or the loop would not end.
        if (start >= pieceEnd)
            break;
        start = pieceEnd;
    }
}

void StreamingDiffEditor::UpdateWordCount(const QString& text) {
    wordCountBlock_->setText(QStringLiteral("Words: %1").arg(Util::EnglishWordDiff::CountWords(text)));
}

// Posted below ordinary work, so that a burst of chunks scrolls after it is shown.
void StreamingDiffEditor::ScrollToBottom() {
    // The pane may be destroyed before the posted call runs; the QPointer is null by then and the
    // call does nothing.
    UiKit::Dispatcher::UIThread().Post(
        [view = QPointer<StreamingDiffEditor>(this)] {
            if (view)
                view->editor_->ScrollToEnd();
        },
        UiKit::DispatcherPriority::Background);
}

}  // namespace TessalineQuillmere::Controls
