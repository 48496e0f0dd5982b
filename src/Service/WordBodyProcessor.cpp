#include "Service/WordBodyProcessor.h"

#include "Service/WordParagraphs.h"
#include "Service/WordProtectionRules.h"
#include "Tasks/ThreadPool.h"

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
    try {
        std::rethrow_if_nested(failure);
    } catch (const std::exception& inner) {
        return QString::fromUtf8(inner.what());
    } catch (...) {
    }
    return QString::fromUtf8(failure.what());
}

}  // namespace

WordDocumentAnalysis WordBodyProcessor::AnalyzeDocument(const QString& path, const WordRewriteProtectionOptions& options,
                                                        const Tasks::CancellationToken& token) {
    WordDocumentAnalysis result;
    try {
        WordprocessingDocument document = WordprocessingDocument::OpenReadOnly(path);
        const Element body = document.Body();
        if (!body) {
            result.ErrorMessage = QString::fromUtf8(EmptyContentMessage);
            return result;
        }
        const std::vector<Element> paragraphs = WordParagraphs::Collect(body);
        result.TotalParagraphCount = static_cast<int>(paragraphs.size());
        WordProtectionRules rules(document, options);
        int index = 0;
        for (const Element& paragraph : paragraphs) {
            ++index;
            token.ThrowIfCancellationRequested();
            WordParagraphAnalysis item;
            item.Index = index;
            item.Text = WordParagraphs::Text(paragraph);
            item.Reasons = rules.Evaluate(paragraph, item.Text).Reasons;
            item.CanRewrite = item.Reasons.isEmpty();
            if (item.CanRewrite) {
                ++result.RewriteParagraphCount;
                ++result.RewriteSegmentCount;
                result.RewriteCharCount += item.Text.size();
            } else {
                ++result.ProtectedParagraphCount;
            }
            result.Items.append(std::move(item));
        }
    } catch (const Tasks::OperationCanceledException&) {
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
        token.ThrowIfCancellationRequested();
        return AnalyzeDocument(path, options, token);
    });
}

WordBodyProcessor::ParagraphProtectionResult WordBodyProcessor::GetProtectionResult(
    const Element& paragraph, WordprocessingDocument& document, const WordRewriteProtectionOptions& options) {
    return WordProtectionRules(document, options).Evaluate(paragraph, WordParagraphs::Text(paragraph));
}

QList<WordRewriteParagraph> WordBodyProcessor::GetRewriteParagraphs(const QString& path,
                                                                    const WordRewriteProtectionOptions& options,
                                                                    const Tasks::CancellationToken& token) {
    QList<WordRewriteParagraph> paragraphs;
    WordprocessingDocument document = WordprocessingDocument::OpenReadOnly(path);
    const Element body = document.Body();
    if (!body)
        return paragraphs;
    WordProtectionRules rules(document, options);
    int index = 0;
    for (const Element& paragraph : WordParagraphs::Collect(body)) {
        ++index;
        token.ThrowIfCancellationRequested();
        QString text = WordParagraphs::Text(paragraph);
        if (rules.Evaluate(paragraph, text).Reasons.isEmpty())
            paragraphs.append({index, std::move(text)});
    }
    return paragraphs;
}

QCoro::Task<QList<WordRewriteParagraph>> WordBodyProcessor::GetRewriteParagraphsAsync(
    QString path, WordRewriteProtectionOptions options, Tasks::CancellationToken token) {
    // The token is checked when the pool starts the work: cancelled by then, it never runs.
    return Tasks::RunAsync([path, options, token] {
        token.ThrowIfCancellationRequested();
        return GetRewriteParagraphs(path, options, token);
    });
}

}  // namespace TessalineQuillmere::Service
