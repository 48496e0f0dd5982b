#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include "Models/ParagraphProtectionResult.h"
#include "Models/WordDocumentAnalysis.h"
#include "Models/WordRewriteParagraph.h"
#include "Models/WordRewriteProtectionOptions.h"
#include "Package/WordprocessingDocument.h"
#include "Tasks/Cancellation.h"

namespace TessalineQuillmere::Service {

// Reads and writes Word documents for the Word page: numbers every paragraph of the main
// document part, decides which may be rewritten and why not, extracts those, and saves a
// rewritten copy. Keeps no state; every call opens the file itself and closes it before
// returning. Only the main document part (and, for headings, its styles) is read.
class WordBodyProcessor {
public:
    WordBodyProcessor() = delete;

    using ParagraphProtectionResult = Models::ParagraphProtectionResult;
    // Paragraph index (1-based, as in the analysis) to its rewritten text.
    using RewrittenTexts = QHash<int, QString>;

    // Never throws for a bad or unreadable document: the failure is in ErrorMessage, with
    // the items gathered before it. Throws only OperationCanceledException.
    static Models::WordDocumentAnalysis AnalyzeDocument(const QString& path,
                                                        const Models::WordRewriteProtectionOptions& options = {},
                                                        const Tasks::CancellationToken& token = {});
    // The same on the thread pool; a token cancelled before the work starts cancels it.
    static QCoro::Task<Models::WordDocumentAnalysis> AnalyzeDocumentAsync(
        QString path, Models::WordRewriteProtectionOptions options = {}, Tasks::CancellationToken token = {});

    // The protection labels of one paragraph of an open document, in rule order. Changes
    // nothing; a styles part with duplicate style ids makes the heading rule throw.
    static ParagraphProtectionResult GetProtectionResult(const Package::Element& paragraph,
                                                         Package::WordprocessingDocument& document,
                                                         const Models::WordRewriteProtectionOptions& options);

    // The paragraphs that may be rewritten, in document order. A document without body
    // gives an empty list; any other failure is thrown. A text equal to that of the same
    // paragraph in `known` (an earlier analysis of the file) shares its storage, so that a
    // long document's text is not held twice.
    static QList<Models::WordRewriteParagraph> GetRewriteParagraphs(
        const QString& path, const Models::WordRewriteProtectionOptions& options = {},
        const Tasks::CancellationToken& token = {}, const QList<Models::WordParagraphAnalysis>& known = {});
    static QCoro::Task<QList<Models::WordRewriteParagraph>> GetRewriteParagraphsAsync(
        QString path, Models::WordRewriteProtectionOptions options = {}, Tasks::CancellationToken token = {},
        QList<Models::WordParagraphAnalysis> known = {});

    // Writes a copy of the source at the target path in which every rewritable paragraph
    // with an entry in the map holds its rewritten text, keeping its paragraph properties
    // and the formatting of its first formatted run, with inserted words in green when
    // highlighting. The copy is assembled in memory and written beside the target under a
    // temporary name, then renamed: a failure leaves no partial file behind. The source is
    // only read.
    static void SaveRewrittenDocument(const QString& sourcePath, const QString& targetPath,
                                      const RewrittenTexts& rewrittenTexts, bool highlight,
                                      const Models::WordRewriteProtectionOptions& options = {},
                                      const Tasks::CancellationToken& token = {});
    static QCoro::Task<void> SaveRewrittenDocumentAsync(QString sourcePath, QString targetPath,
                                                        RewrittenTexts rewrittenTexts, bool highlight,
                                                        Models::WordRewriteProtectionOptions options = {},
                                                        Tasks::CancellationToken token = {});
};

}  // namespace TessalineQuillmere::Service
