#pragma once

#include <exception>
#include <functional>
#include <memory>

#include <QList>
#include <QMap>
#include <QString>
#include <qcoro/qcorotask.h>

#include "Models/SplitSegment.h"
#include "Models/WordDocumentAnalysis.h"
#include "Models/WordParagraphAnalysis.h"
#include "Models/WordRewriteParagraph.h"
#include "Models/WordRewriteProtectionOptions.h"
#include "Service/Api/ApiCallResult.h"
#include "Service/Api/Segmenter.h"
#include "Tasks/Cancellation.h"
#include "Tasks/Event.h"
#include "UiKit/Mvvm/ObservableCollection.h"
#include "ViewModels/Interface/RewriteVMInterface.h"
#include "ViewModels/ViewModelBase.h"

namespace TessalineQuillmere::ViewModels {

// The Word page: one .docx chosen in the picker is analysed under the sixteen protection
// options; a run extracts its rewritable paragraphs, segments them, rewrites them one by one
// while streaming every chunk to the page, and saves the copy beside the source. The same
// command stops a run. Lives on the UI thread; the document work runs on the thread pool.
class WordRewriteViewModel : public ViewModelBase, public Interface::RewriteVMInterface {
    Q_OBJECT
public:
    using SegmentMap = QMap<int, Models::SplitSegmentList>;
    using SplitResult = Service::Api::ApiCallResult<SegmentMap>;
    using ChunkHandler = std::function<void(const QString&)>;

    // The outside steps of a run. Left empty, they go to the segmentation step, the rewriter
    // and the desktop's file manager; tests script them.
    struct Services {
        std::function<QCoro::Task<SplitResult>(QList<Service::Api::TextParagraph> paragraphs,
                                               Tasks::CancellationToken token)>
            SplitWordAsync;
        std::function<QCoro::Task<>(int level, Models::SplitSegmentList segments, ChunkHandler onChunk,
                                    Tasks::CancellationToken token)>
            RewriteSegmentsAsync;
        // Starts the paragraphs' rewrites ahead of their turns; the run keeps the handle.
        std::function<std::shared_ptr<void>(int level, QList<Models::SplitSegmentList> paragraphs,
                                            Tasks::CancellationToken token)>
            RewriteAhead;
        std::function<QCoro::Task<>(QString path)> OpenFileLocation;
    };

    // Which test IsFileLocked makes: reading, or reading and writing.
    enum class FileAccess { Read, ReadWrite };

    explicit WordRewriteViewModel(Services services = {});
    ~WordRewriteViewModel() override;

    TQ_OBSERVABLE_PROPERTY_HOOKED(QString, SelectedFilePath, StopAnalysisOfOtherFile)
    TQ_OBSERVABLE_PROPERTY(bool, HasFile, false)
    TQ_OBSERVABLE_PROPERTY(bool, IsAnalyzing, false)
    // Why the last analysis failed; empty while it runs and after it succeeded.
    TQ_OBSERVABLE_PROPERTY(QString, AnalysisErrorMessage, QStringLiteral(""))

    TQ_OBSERVABLE_PROPERTY(bool, ProtectTables, true)
    TQ_OBSERVABLE_PROPERTY(bool, ProtectImagesShapesAndTextBoxes, true)
    TQ_OBSERVABLE_PROPERTY(bool, ProtectMath, true)
    TQ_OBSERVABLE_PROPERTY(bool, ProtectHyperlinks, true)
    TQ_OBSERVABLE_PROPERTY(bool, ProtectFields, true)
    TQ_OBSERVABLE_PROPERTY(bool, ProtectFootnotesAndEndnotes, true)
    TQ_OBSERVABLE_PROPERTY(bool, ProtectRevisions, true)
    TQ_OBSERVABLE_PROPERTY(bool, ProtectTocAndSdt, true)
    TQ_OBSERVABLE_PROPERTY(bool, ProtectComments, true)
    TQ_OBSERVABLE_PROPERTY(bool, ProtectHeadings, true)
    TQ_OBSERVABLE_PROPERTY(bool, ProtectBookmarks, true)
    TQ_OBSERVABLE_PROPERTY(bool, ProtectPermissions, true)
    TQ_OBSERVABLE_PROPERTY(bool, ProtectHiddenText, true)
    TQ_OBSERVABLE_PROPERTY(bool, ProtectPageBreaksAndSectionMarks, true)
    TQ_OBSERVABLE_PROPERTY(bool, ProtectSmartTagsAndCustomXml, true)
    TQ_OBSERVABLE_PROPERTY(bool, ProtectAltChunksAndEmbeddedObjects, true)

    TQ_OBSERVABLE_PROPERTY(int, TotalParagraphCount, 0)
    TQ_OBSERVABLE_PROPERTY_HOOKED(int, RewriteParagraphCount, NotifyProgress, 0)
    TQ_OBSERVABLE_PROPERTY(int, ProtectedParagraphCount, 0)
    TQ_OBSERVABLE_PROPERTY(int, RewriteSegmentCount, 0)
    TQ_OBSERVABLE_PROPERTY(qint64, RewriteCharCount, 0)
    TQ_OBSERVABLE_PROPERTY_HOOKED(int, CurrentRewriteParagraphIndex, NotifyProgress, 0)
    TQ_OBSERVABLE_PROPERTY_HOOKED(int, CompletedRewriteParagraphCount, NotifyProgress, 0)
    TQ_OBSERVABLE_PROPERTY(QString, CurrentRewriteStatus, QStringLiteral("Please upload a Word document first"))
    TQ_OBSERVABLE_PROPERTY(QString, CurrentRewriteText, QStringLiteral(""))
    TQ_OBSERVABLE_PROPERTY(QString, OriginalText)
    TQ_OBSERVABLE_PROPERTY(QString, RewrittenFilePath, QStringLiteral(""))
    TQ_OBSERVABLE_PROPERTY(bool, HasRewrittenFile, false)

    TQ_OBSERVABLE_PROPERTY(int, RewriteStrength, 2)
    TQ_OBSERVABLE_PROPERTY(bool, IsRewriting, false)
    TQ_OBSERVABLE_PROPERTY(bool, IsRewriteBusy, false)

    // Completed over extracted paragraphs: a fraction, 0 while nothing was extracted.
    float ProgressValue() const;
    TQ_COMPUTED_PROPERTY(float, ProgressValue)

    // The paragraphs of the last analysis; the collection object itself never changes.
    UiKit::ObservableCollection<Models::WordParagraphAnalysis>& ParagraphAnalysisItems() { return *items_; }

    // Not executable while an analysis runs.
    UiKit::AsyncRelayCommand* UploadedFileCommand();
    // Starts a run; executed during a run it stops it.
    UiKit::AsyncRelayCommand* RewriteAllCommand() override;
    TQ_COMPUTED_PROPERTY(UiKit::AsyncRelayCommand*, RewriteAllCommand)
    UiKit::AsyncRelayCommand* OpenRewrittenFileLocationCommand();

    // Raised on the UI thread: before each paragraph of a run, for each of its chunks, and
    // once its rewritten text is stored.
    Tasks::Event<Models::WordRewriteParagraph> RewriteParagraphStarted;
    Tasks::Event<QString> RewriteChunkReceived;
    Tasks::Event<> RewriteParagraphFinished;

    QCoro::Task<> UploadedFile();
    // The page is left: a running analysis stops with the status "Parsing stopped", and the
    // page drops the counts it showed, which belong to another file, until it is shown again.
    void CancelAnalysis();
    // The page is shown again: the chosen file whose analysis was stopped is analysed anew.
    void ResumeAnalysis();
    void ApplyAnalysis(const Models::WordDocumentAnalysis& analysis);
    Models::WordRewriteProtectionOptions BuildProtectionOptions() const;

    QCoro::Task<> RewriteAllAsync();
    QCoro::Task<QString> RewriteOneParagraphAsync(QString text, Models::SplitSegmentList segments,
                                                  Tasks::CancellationToken token);
    std::shared_ptr<void> QueueParagraphsAhead(const QList<Models::WordRewriteParagraph>& paragraphs,
                                               const SegmentMap& segments, const Tasks::CancellationToken& token);
    QCoro::Task<> OpenRewrittenFileLocationAsync();

    static QString BuildRewrittenFilePath(const QString& sourcePath);
    static QCoro::Task<bool> EnsureRewriteFilesAvailableAsync(QString sourcePath, QString targetPath);
    static bool IsFileLocked(const QString& path, FileAccess access);
    static QCoro::Task<> OpenFileLocation(QString path);

    // In-window boxes with the error icon and one OK button; each completes when the user has
    // closed it. Callable from any thread.
    static QCoro::Task<> ShowMessageAsync(QString title, QString message);
    static QCoro::Task<> ShowRewriteErrorAsync(std::exception_ptr failure);
    static QCoro::Task<> ShowSplitErrorAsync(QString message);

private:
    void NotifyProgress(int, int) { OnPropertyChanged(ProgressValueKey()); }
    QCoro::Task<> ShowAnalysisErrorAsync(QString message);
    // A file chosen during an analysis stops it; the analysis goes on with the new file.
    void StopAnalysisOfOtherFile(const QString&, const QString&) {
        if (analysisCancellation_)
            analysisCancellation_->Cancel();
    }
    QCoro::Task<> RunAsync(QString source, QString target, Tasks::CancellationToken token);
    void EndRun();

    Services services_;
    UiKit::ObservableCollection<Models::WordParagraphAnalysis>* items_;
    UiKit::AsyncRelayCommand* uploadedFileCommand_ = nullptr;
    UiKit::AsyncRelayCommand* rewriteAllCommand_ = nullptr;
    UiKit::AsyncRelayCommand* openRewrittenFileLocationCommand_ = nullptr;
    std::unique_ptr<Tasks::CancellationTokenSource> cancellation_;
    std::unique_ptr<Tasks::CancellationTokenSource> analysisCancellation_;  // while an analysis runs
    bool pageLeft_ = false;        // left while an analysis ran, and not shown since
    bool analysisOwed_ = false;    // the chosen file's analysis was stopped by leaving the page
};

}  // namespace TessalineQuillmere::ViewModels
