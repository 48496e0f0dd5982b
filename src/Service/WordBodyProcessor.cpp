/*
 * Turns the body of a Word document into numbered, judged paragraph texts and puts rewritten texts
 * back under the same numbers. Analysis, extraction and saving begin alike: open the document,
 * take its body, collect the paragraphs into one list and put them to one WordProtectionRules
 * object. The place in that list plus one is the only link between an analysis, an extraction and
 * the map given to a save, so all three must count protected paragraphs too. The Async forms run
 * the same functions on the thread pool.
 */
#include "Service/WordBodyProcessor.h"

#include <cassert>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QScopeGuard>

#include "Package/Namespaces.h"
#include "Service/WordParagraphRewriter.h"
#include "Service/WordParagraphs.h"
#include "Service/WordProcessorErrors.h"
#include "Service/WordProtectionRules.h"
#include "Tasks/ThreadPool.h"
#include "Util/FreedMemory.h"
#include "Util/UnicodeText.h"

namespace TessalineQuillmere::Service {

using Models::WordDocumentAnalysis;
using Models::WordParagraphAnalysis;
using Models::WordRewriteParagraph;
using Models::WordRewriteProtectionOptions;
using Package::Element;
using Package::WordprocessingDocument;

namespace {

const char* const EmptyContentMessage = "Word content is empty";

// The message of a failure, or of the failure it wraps when it wraps one.
QString FailureMessage(const std::exception& failure) {
    // rethrow_if_nested does nothing when no exception is wrapped, and control falls to the last
    // line. A wrapped exception that is not a std::exception has no message to read, so the outer
    // one serves there too. Only one level is unwrapped.
    try {
        std::rethrow_if_nested(failure);
    } catch (const std::exception& inner) {
        return QString::fromUtf8(inner.what());
    } catch (...) {
    }
    return QString::fromUtf8(failure.what());
}

QByteArray ReadSource(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("The original Word file cannot be read: " + file.errorString().toStdString());
    QByteArray bytes = file.readAll();
    // readAll returns whatever it got and has no failure value of its own, so a read that broke
    // off shows only in error(). Without this test a truncated file would go on to be parsed.
    if (file.error() != QFileDevice::NoError)
        throw std::runtime_error("The original Word file cannot be read: " + file.errorString().toStdString());
    return bytes;
}

// Written beside the target under a temporary name and renamed over it when complete.
void WriteTarget(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    // The tests run in this order and stop at the first failure. A short write therefore never
    // reaches commit, and QSaveFile then discards its temporary file and leaves an existing target
    // as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw std::runtime_error("The rewritten Word file could not be written: " + file.errorString().toStdString());
}

}  // namespace

WordDocumentAnalysis WordBodyProcessor::AnalyzeDocument(const QString& path, const WordRewriteProtectionOptions& options,
                                                        const Tasks::CancellationToken& token) {
    // Declared outside the try, so that the counts and items gathered before a failure are still
    // returned along with the message.
    WordDocumentAnalysis result;
    try {
        WordprocessingDocument document = WordprocessingDocument::OpenReadOnly(path);
        const Element body = document.Body();
        if (!body) {
            result.ErrorMessage = QString::fromUtf8(EmptyContentMessage);
            return result;
        }
        const std::vector<Element> paragraphs = WordParagraphs::Collect(body);
        // Set before any paragraph is judged: after a failure midway the total can be larger than
        // the number of items.
        result.TotalParagraphCount = static_cast<int>(paragraphs.size());
        WordProtectionRules rules(document, options);
        int index = 0;
        for (const Element& paragraph : paragraphs) {
            // Counted before the paragraph is judged, so protected ones use up a number. Of three
            // paragraphs with the second protected, the rewritable ones are 1 and 3.
            ++index;
            token.ThrowIfCancellationRequested();
            auto [text, protection] = rules.Evaluate(paragraph);
            WordParagraphAnalysis item;
            item.Index = index;
            item.Text = std::move(text);
            item.Reasons = std::move(protection.Reasons);
            // Reads the reasons from item, since those in protection have just been moved out.
            item.CanRewrite = item.Reasons.isEmpty();
            if (item.CanRewrite) {
                ++result.RewriteParagraphCount;
                // Each rewritable paragraph counts as one segment here, so this stays equal to
                // RewriteParagraphCount.
                ++result.RewriteSegmentCount;
                // Counts UTF-16 units, not visible characters: a character outside the basic plane
                // adds 2. It has to come before item is moved into the list.
                result.RewriteCharCount += item.Text.size();
            } else {
                ++result.ProtectedParagraphCount;
            }
            result.Items.append(std::move(item));
        }
    } catch (const Tasks::OperationCanceledException&) {
        // Passed on instead of becoming an ErrorMessage, so that a cancelled analysis is not taken
        // for an unreadable document.
        throw;
    } catch (const std::exception& failure) {
        result.ErrorMessage = FailureMessage(failure);
    }
    return result;
}

QCoro::Task<WordDocumentAnalysis> WordBodyProcessor::AnalyzeDocumentAsync(QString path,
                                                                          WordRewriteProtectionOptions options,
                                                                          Tasks::CancellationToken token) {
    // The token is checked when the pool starts the work: cancelled by then, it never runs.
    return Tasks::RunAsync([path, options, token] {
        // The document is a local of AnalyzeDocument and is already destroyed when this guard runs
        // at the end of the lambda, whether that returns or throws.
        const auto release = qScopeGuard(Util::ReturnFreedMemory);  // the parsed document's
        token.ThrowIfCancellationRequested();
        return AnalyzeDocument(path, options, token);
    });
}

WordBodyProcessor::ParagraphProtectionResult WordBodyProcessor::GetProtectionResult(
    const Element& paragraph, WordprocessingDocument& document, const WordRewriteProtectionOptions& options) {
    // Builds a rules object for this one call; the loops over a whole document keep a single one
    // for all their paragraphs.
    return WordProtectionRules(document, options).Evaluate(paragraph).Protection;
}

QList<WordRewriteParagraph> WordBodyProcessor::GetRewriteParagraphs(const QString& path,
                                                                    const WordRewriteProtectionOptions& options,
                                                                    const Tasks::CancellationToken& token,
                                                                    const QList<WordParagraphAnalysis>& known) {
    QList<WordRewriteParagraph> paragraphs;
    WordprocessingDocument document = WordprocessingDocument::OpenReadOnly(path);
    const Element body = document.Body();
    if (!body)
        return paragraphs;
    WordProtectionRules rules(document, options);
    const std::vector<Element> all = WordParagraphs::Collect(body);
    paragraphs.reserve(qsizetype(all.size()));  // most are rewritable; growing would hold up to twice
    int index = 0;
    for (const Element& paragraph : all) {
        ++index;
        token.ThrowIfCancellationRequested();
        auto [text, protection] = rules.Evaluate(paragraph);
        if (!protection.Reasons.isEmpty())
            continue;
        // Item 5 of an analysis stands at known[4], and its Index is checked as well as its text.
        // Assigning the equal string drops the fresh copy and shares the known one. If the file
        // has changed since, or known is shorter, the fresh text stays.
        if (index <= known.size() && known[index - 1].Index == index && known[index - 1].Text == text)
            text = known[index - 1].Text;
        paragraphs.append({index, std::move(text)});
    }
    return paragraphs;
}

QCoro::Task<QList<WordRewriteParagraph>> WordBodyProcessor::GetRewriteParagraphsAsync(
    QString path, WordRewriteProtectionOptions options, Tasks::CancellationToken token,
    QList<WordParagraphAnalysis> known) {
    // The token is checked when the pool starts the work: cancelled by then, it never runs.
    return Tasks::RunAsync([path, options, token, known = std::move(known)] {
        const auto release = qScopeGuard(Util::ReturnFreedMemory);  // the parsed document's
        token.ThrowIfCancellationRequested();
        return GetRewriteParagraphs(path, options, token, known);
    });
}

void WordBodyProcessor::SaveRewrittenDocument(const QString& sourcePath, const QString& targetPath,
                                              const RewrittenTexts& rewrittenTexts, bool highlight,
                                              const WordRewriteProtectionOptions& options,
                                              const Tasks::CancellationToken& token) {
    if (Util::IsBlank(sourcePath))
        throw ArgumentError("Original Word file path is empty", "sourcePath");
    if (!QFileInfo(sourcePath).isFile())
        throw FileNotFoundError("Original Word file does not exist", sourcePath);
    if (rewrittenTexts.isEmpty())
        throw InvalidOperationError("No rewritten results to save");

    const QFileInfo target(targetPath);
    // Canonical paths resolve links and "..", so another spelling of the source path is caught
    // too. For a file that does not exist the canonical path is empty, hence the exists() test
    // first.
    if (target.exists() && target.canonicalFilePath() == QFileInfo(sourcePath).canonicalFilePath())
        throw InvalidOperationError("The rewritten copy cannot be saved over the original Word file");
    // Succeeds when the folder is already there. A folder made here remains if a later step fails.
    if (!QDir().mkpath(target.absolutePath()))
        throw std::runtime_error("The folder of the rewritten Word file cannot be created: " +
                                 target.absolutePath().toStdString());

    WordprocessingDocument document = WordprocessingDocument::OpenEditableCopy(ReadSource(sourcePath), sourcePath);
    const Element body = document.Body();
    if (!body)
        throw InvalidOperationError(EmptyContentMessage);

    // Collected once, before any edit, so that the numbers of later paragraphs do not shift while
    // earlier ones are rewritten.
    const std::vector<Element> paragraphs = WordParagraphs::Collect(body);
    WordProtectionRules rules(document, options);
    WordParagraphs::TextRoles roles;
    bool changed = false;
    for (size_t position = 0; position < paragraphs.size(); ++position) {
        token.ThrowIfCancellationRequested();
        // A rewrite replaces only what holds no entry; one that took an entry with it would
        // leave this loop working on freed nodes, which the sanitizers do not see inside
        // the XML tree's own pages.
        assert(WordParagraphs::IsInTree(body, paragraphs[position]) && "a rewrite removed a later paragraph");
        // Position 0 is looked up as key 1. Keys beyond the last paragraph are never looked up and
        // have no effect.
        const auto rewritten = rewrittenTexts.constFind(static_cast<int>(position) + 1);
        if (rewritten == rewrittenTexts.constEnd())
            continue;
        // Tested again on the copy: the source may have changed since the extraction. The
        // paragraphs of a text box keep their place: rewriting the anchor moves the box whole.
        const Element& paragraph = paragraphs[position];
        if (!rules.Evaluate(paragraph).Protection.Reasons.isEmpty())
            continue;
        WordParagraphRewriter::ApplyTextPreservingParagraphStyle(paragraph, *rewritten, highlight, roles);
        // The same rules object judges the next paragraph of the tree just edited, so this must
        // follow each edit and precede the next Evaluate.
        rules.ForgetEditedNodes();
        changed = true;
    }
    // Stays false when every entry met a protected paragraph or no paragraph at all; the copy is
    // still written then, without a rewrite.
    if (changed)
        document.MainDocument()->MarkChanged();
    // Save finishes in memory before the target is opened, so a failure in it leaves the target
    // untouched. The token was last checked in the loop: a cancellation from here on no longer
    // stops the write.
    WriteTarget(targetPath, document.Save());
}

QCoro::Task<void> WordBodyProcessor::SaveRewrittenDocumentAsync(QString sourcePath, QString targetPath,
                                                                RewrittenTexts rewrittenTexts, bool highlight,
                                                                WordRewriteProtectionOptions options,
                                                                Tasks::CancellationToken token) {
    // Everything is captured by copy, because the work may run after the caller's own objects are
    // gone. The Qt strings and the map share their storage, so these copies are cheap.
    return Tasks::RunAsync([sourcePath, targetPath, rewrittenTexts, highlight, options, token] {
        const auto release = qScopeGuard(Util::ReturnFreedMemory);  // the edited copy's
        token.ThrowIfCancellationRequested();
        SaveRewrittenDocument(sourcePath, targetPath, rewrittenTexts, highlight, options, token);
    });
}

}  // namespace TessalineQuillmere::Service
