#include "Service/Api/SentenceSegmenter.h"

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <unicode/brkiter.h>
#include <unicode/filteredbrk.h>
#include <unicode/locid.h>

#include "Service/Logger.h"
#include "Tasks/SlicedRun.h"
#include "Util/UnicodeText.h"

namespace TessalineQuillmere::Service::Api {

namespace {

// Texts up to this size take about a millisecond to cut on the spot; only longer ones
// (a whole document) are worth a hop to the thread pool.
constexpr qsizetype kInlineLimit = 32 * 1024;

using IteratorPointer = std::unique_ptr<icu::BreakIterator>;

IteratorPointer BuildSentenceIterator() {
    const icu::Locale& english = icu::Locale::getEnglish();
    UErrorCode status = U_ZERO_ERROR;
    IteratorPointer sentences(icu::BreakIterator::createSentenceInstance(english, status));
    std::unique_ptr<icu::FilteredBreakIteratorBuilder> abbreviations(
        icu::FilteredBreakIteratorBuilder::createInstance(english, status));
    if (U_SUCCESS(status))
        sentences.reset(abbreviations->wrapIteratorWithFilter(sentences.release(), status));
    if (U_FAILURE(status)) {
        Logger::Log(QStringLiteral("Sentence rules unavailable (%1): every line stays one segment")
                        .arg(QString::fromLatin1(u_errorName(status))));
        return nullptr;
    }
    return sentences;
}

// Break iterators are stateful, so every cut works on its own clone of one prototype.
IteratorPointer NewSentenceIterator() {
    static std::mutex mutex;
    static const IteratorPointer prototype = BuildSentenceIterator();
    std::lock_guard lock(mutex);
    return prototype ? IteratorPointer(prototype->clone()) : nullptr;
}

// The sentences of one non-blank line; blank stretches join the sentence after them at the
// start of the line and the sentence before them elsewhere.
void CutLine(QStringView line, icu::BreakIterator* sentences, RawSegmentList& out) {
    if (!sentences) {
        out.append(RawSegment{line.toString(), false, false});
        return;
    }
    const icu::UnicodeString text(false, reinterpret_cast<const UChar*>(line.utf16()),
                                  static_cast<int32_t>(line.size()));
    sentences->setText(text);
    const qsizetype firstOfLine = out.size();
    QString leadingBlank;
    int32_t start = sentences->first();
    for (int32_t end = sentences->next(); end != icu::BreakIterator::DONE; start = end, end = sentences->next()) {
        const QStringView piece = line.mid(start, end - start);
        if (Util::IsBlank(piece)) {
            if (out.size() == firstOfLine)
                leadingBlank += piece;
            else
                out.last()->Text->append(piece);
            continue;
        }
        const bool continues = out.size() > firstOfLine;
        // Built at its size: a document holds hundreds of thousands of these.
        QString sentence;
        sentence.reserve(leadingBlank.size() + piece.size());
        sentence.append(std::exchange(leadingBlank, QString())).append(piece);
        out.append(RawSegment{std::move(sentence), continues, false});
    }
}

// The cutting of one text with an iterator of the caller's.
RawSegmentList CutWith(const QString& text, icu::BreakIterator* sentences, const Tasks::CancellationToken& token) {
    token.ThrowIfCancellationRequested();
    const QString normalized = NormalizeLineBreaks(text);
    RawSegmentList segments;
    if (Util::IsBlank(normalized))
        return segments;
    for (const QStringView line : QStringTokenizer(normalized, u'\n')) {
        token.ThrowIfCancellationRequested();
        if (Util::IsBlank(line))
            segments.append(RawSegment{line.toString(), false, true});
        else
            CutLine(line, sentences, segments);
    }
    // A text of one sentence (most paragraphs) shares the text's storage instead of a copy.
    if (segments.size() == 1 && *segments.first()->Text == normalized)
        segments.first()->Text = normalized;
    return segments;
}

using ParagraphGroups = QList<std::optional<RawParagraphSegments>>;

// Paragraphs [begin, end) with one iterator, each into its own record of `groups`.
void CutParagraphs(const QList<TextParagraph>& paragraphs, qsizetype begin, qsizetype end,
                   const Tasks::CancellationToken& token, std::optional<RawParagraphSegments>* groups) {
    const IteratorPointer sentences = NewSentenceIterator();
    for (qsizetype i = begin; i < end; ++i)
        groups[i] = RawParagraphSegments{paragraphs[i].Index, CutWith(paragraphs[i].Text, sentences.get(), token)};
}

}  // namespace

RawSegmentList SentenceSegmenter::Cut(const QString& text, const Tasks::CancellationToken& token) {
    return CutWith(text, NewSentenceIterator().get(), token);
}

QCoro::Task<SegmenterAnswer<RawTextSegmentation>> SentenceSegmenter::CutTextAsync(
    QString text, Tasks::CancellationToken token) const {
    // Plain statements and a named lambda: g++ 12 destroys temporaries of a co_await
    // expression twice (a capturing lambda, or either arm of a conditional).
    if (text.size() <= kInlineLimit)
        co_return SegmenterAnswer<RawTextSegmentation>::Ok(RawTextSegmentation{Cut(text, token)});
    auto cut = [text, token] { return Cut(text, token); };
    RawSegmentList segments = co_await Tasks::RunAsync(std::move(cut));
    co_return SegmenterAnswer<RawTextSegmentation>::Ok(RawTextSegmentation{std::move(segments)});
}

QCoro::Task<SegmenterAnswer<RawWordSegmentation>> SentenceSegmenter::CutParagraphsAsync(
    QList<TextParagraph> paragraphs, Tasks::CancellationToken token) const {
    qsizetype size = 0;
    for (const auto& paragraph : paragraphs)
        size += paragraph.Text.size();
    // The answer is built in place: slices write their own records of one list.
    ParagraphGroups groups(paragraphs.size());
    std::optional<RawParagraphSegments>* records = groups.data();
    if (size <= kInlineLimit) {
        CutParagraphs(paragraphs, 0, paragraphs.size(), token, records);
        co_return SegmenterAnswer<RawWordSegmentation>::Ok(RawWordSegmentation{std::move(groups)});
    }

    // A long document is cut in slices side by side, one per core.
    auto cut = [paragraphs, token, records](qsizetype begin, qsizetype end) {
        CutParagraphs(paragraphs, begin, end, token, records);
        return true;
    };
    const std::vector<bool> cutAll =
        co_await Tasks::RunSlicedAsync(paragraphs.size(), Tasks::SliceCount(size, kInlineLimit), std::move(cut));
    Q_UNUSED(cutAll);
    co_return SegmenterAnswer<RawWordSegmentation>::Ok(RawWordSegmentation{std::move(groups)});
}

}  // namespace TessalineQuillmere::Service::Api
