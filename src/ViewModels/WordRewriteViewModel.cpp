#include "ViewModels/WordRewriteViewModel.h"

#include <stdexcept>

#include <QFile>
#include <QFileInfo>

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include "NavigationManager.h"
#include "Service/AIRewriter.h"
#include "Service/Api/DeviceApiClient.h"
#include "Service/FileLocationOpener.h"
#include "Service/Logger.h"
#include "Service/WordBodyProcessor.h"
#include "Tasks/ThreadPool.h"
#include "UiKit/Controls/MessageBox.h"
#include "UiKit/Mvvm/AsyncRelayCommand.h"
#include "UiKit/Threading/Dispatcher.h"
#include "UiKit/Threading/FireAndForget.h"
#include "Util/FreedMemory.h"
#include "Util/UnicodeText.h"
#include "ViewModels/MainWindowViewModel.h"

namespace TessalineQuillmere::ViewModels {

namespace {

const QString NoDocumentText = QStringLiteral("Please upload a Word document first");

WordRewriteViewModel::Services DefaultServices() {
    return {
        [](QList<Service::Api::TextParagraph> paragraphs, Tasks::CancellationToken token) {
            return Service::Api::DeviceApiClient::SplitWordAsync(std::move(paragraphs), std::move(token));
        },
        [](int level, Models::SplitSegmentList segments, WordRewriteViewModel::ChunkHandler onChunk,
           Tasks::CancellationToken token) {
            return NavigationManager::AIRewriter().RewriteSegmentsAsync(level, std::move(segments), std::move(onChunk),
                                                                        std::move(token));
        },
        [](int level, QList<Models::SplitSegmentList> paragraphs, Tasks::CancellationToken token) {
            return std::shared_ptr<void>(NavigationManager::AIRewriter().RewriteAhead(level, paragraphs, std::move(token)));
        },
        [](QString path) { return WordRewriteViewModel::OpenFileLocation(std::move(path)); },
    };
}

QString OwnMessage(const std::exception& error) {
    return QString::fromUtf8(error.what());
}

// An exception_ptr can be inspected only by rethrowing it. This takes the outermost message,
// unlike InnerOrOwnMessage.
QString MessageOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return OwnMessage(error);
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

// The status line prefers the cause that a wrapping failure carries.
QString InnerOrOwnMessage(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        try {
            // Throws the nested cause if there is one and otherwise returns, which leads to the
            // failure's own message below. For "Upload failed" wrapping "Connection refused" the
            // result is "Connection refused". One level is unwrapped, and a cause that is not a
            // std::exception falls back to the outer text.
            std::rethrow_if_nested(error);
        } catch (const std::exception& inner) {
            return OwnMessage(inner);
        } catch (...) {
        }
        return OwnMessage(error);
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

}  // namespace

WordRewriteViewModel::WordRewriteViewModel(Services services)
    : services_(std::move(services)), items_(new UiKit::ObservableCollection<Models::WordParagraphAnalysis>(this)) {
    const Services defaults = DefaultServices();
    if (!services_.SplitWordAsync)
        services_.SplitWordAsync = defaults.SplitWordAsync;
    if (!services_.RewriteSegmentsAsync) {
        services_.RewriteSegmentsAsync = defaults.RewriteSegmentsAsync;
        // Rewrites queued ahead are taken by the service's own streams only.
        if (!services_.RewriteAhead)
            services_.RewriteAhead = defaults.RewriteAhead;
    }
    if (!services_.OpenFileLocation)
        services_.OpenFileLocation = defaults.OpenFileLocation;
}

WordRewriteViewModel::~WordRewriteViewModel() = default;

// With 3 of 12 paragraphs done this gives 0.25. The zero check covers a document with nothing to
// rewrite, where dividing would give NaN.
float WordRewriteViewModel::ProgressValue() const {
    const int total = RewriteParagraphCount();
    return total == 0 ? 0.0f : float(CompletedRewriteParagraphCount()) / float(total);
}

UiKit::AsyncRelayCommand* WordRewriteViewModel::UploadedFileCommand() {
    if (!uploadedFileCommand_)
        uploadedFileCommand_ = new UiKit::AsyncRelayCommand([this] { return UploadedFile(); },
                                                            UiKit::AsyncRelayCommandOptions::None, this);
    return uploadedFileCommand_;
}

// Concurrent executions are allowed because the second press has to reach RewriteAllAsync while
// the first is still suspended in it; otherwise a run could not be stopped. Keeping a second run
// from starting is the job of IsRewriteBusy.
UiKit::AsyncRelayCommand* WordRewriteViewModel::RewriteAllCommand() {
    if (!rewriteAllCommand_)
        rewriteAllCommand_ = new UiKit::AsyncRelayCommand([this] { return RewriteAllAsync(); },
                                                          UiKit::AsyncRelayCommandOptions::AllowConcurrentExecutions, this);
    return rewriteAllCommand_;
}

UiKit::AsyncRelayCommand* WordRewriteViewModel::OpenRewrittenFileLocationCommand() {
    if (!openRewrittenFileLocationCommand_)
        openRewrittenFileLocationCommand_ = new UiKit::AsyncRelayCommand(
            [this] { return OpenRewrittenFileLocationAsync(); }, UiKit::AsyncRelayCommandOptions::None, this);
    return openRewrittenFileLocationCommand_;
}

QCoro::Task<> WordRewriteViewModel::UploadedFile() {
    const QString path = SelectedFilePath();
    if (Util::IsBlank(path))
        co_return;
    QString failure;
    analysisOwed_ = false;
    analysisCancellation_ = std::make_unique<Tasks::CancellationTokenSource>();
    const Tasks::CancellationToken token = analysisCancellation_->Token();
    bool stopped = false;
    try {
        SetIsAnalyzing(true);
        SetAnalysisErrorMessage(QStringLiteral(""));
        SetCurrentRewriteStatus(QStringLiteral("Parsing the Word document..."));
        const Models::WordDocumentAnalysis analysis =
            co_await Service::WordBodyProcessor::AnalyzeDocumentAsync(path, BuildProtectionOptions(), token);
        ApplyAnalysis(analysis);
        if (!Util::IsBlank(analysis.ErrorMessage))
            failure = analysis.ErrorMessage;
        else
            SetCurrentRewriteStatus(QStringLiteral("Parsing complete: %1 sections in total, %2 to rewrite")
                                        .arg(TotalParagraphCount())
                                        .arg(RewriteParagraphCount()));
    } catch (const Tasks::OperationCanceledException&) {
        stopped = true;
        SetCurrentRewriteStatus(QStringLiteral("Parsing stopped"));
    } catch (...) {
        Service::Logger::LogError(QStringLiteral("Word Analysis"), std::current_exception());
        failure = InnerOrOwnMessage(std::current_exception());
    }
    analysisCancellation_.reset();
    // A file chosen during the analysis stopped it and is analysed in its place; so is the
    // same file when the page was shown again before the stop came through.
    if (stopped && !Util::IsBlank(SelectedFilePath()) && (SelectedFilePath() != path || !pageLeft_)) {
        co_await UploadedFile();
        co_return;
    }
    if (stopped) {
        // Left with the page: nothing of the file before stays on it, and the return
        // analyses this one again.
        ApplyAnalysis({});
        analysisOwed_ = true;
    }
    SetIsAnalyzing(false);
    if (!failure.isEmpty())
        co_await ShowAnalysisErrorAsync(failure);
}

QCoro::Task<> WordRewriteViewModel::ShowAnalysisErrorAsync(QString message) {
    // A failed analysis is never left looking like a chosen file: the picker rejects it and
    // the box says why, as a failed run does.
    SetCurrentRewriteStatus(message);
    SetAnalysisErrorMessage(message);
    co_await ShowMessageAsync(QStringLiteral("Error"), message);
}

void WordRewriteViewModel::CancelAnalysis() {
    if (!analysisCancellation_)
        return;
    pageLeft_ = true;
    analysisCancellation_->Cancel();
}

void WordRewriteViewModel::ResumeAnalysis() {
    pageLeft_ = false;  // an analysis still winding down starts again by itself
    if (analysisOwed_ && !IsAnalyzing() && HasFile())
        UploadedFileCommand()->Execute();
}

void WordRewriteViewModel::ApplyAnalysis(const Models::WordDocumentAnalysis& analysis) {
    items_->Reset(analysis.Items);
    SetTotalParagraphCount(analysis.TotalParagraphCount);
    SetRewriteParagraphCount(analysis.RewriteParagraphCount);
    SetProtectedParagraphCount(analysis.ProtectedParagraphCount);
    SetRewriteSegmentCount(analysis.RewriteSegmentCount);
    SetRewriteCharCount(analysis.RewriteCharCount);
}

// Takes a snapshot, so an option changed later does not reach work already started. An analysis
// and a run each take their own, and the run may therefore follow other settings than the
// displayed counts. A new option needs a line here to have an effect.
Models::WordRewriteProtectionOptions WordRewriteViewModel::BuildProtectionOptions() const {
    Models::WordRewriteProtectionOptions options;
    options.ProtectTables = ProtectTables();
    options.ProtectImagesShapesAndTextBoxes = ProtectImagesShapesAndTextBoxes();
    options.ProtectMath = ProtectMath();
    options.ProtectHyperlinks = ProtectHyperlinks();
    options.ProtectFields = ProtectFields();
    options.ProtectFootnotesAndEndnotes = ProtectFootnotesAndEndnotes();
    options.ProtectRevisions = ProtectRevisions();
    options.ProtectTocAndSdt = ProtectTocAndSdt();
    options.ProtectComments = ProtectComments();
    options.ProtectHeadings = ProtectHeadings();
    options.ProtectBookmarks = ProtectBookmarks();
    options.ProtectPermissions = ProtectPermissions();
    options.ProtectHiddenText = ProtectHiddenText();
    options.ProtectPageBreaksAndSectionMarks = ProtectPageBreaksAndSectionMarks();
    options.ProtectSmartTagsAndCustomXml = ProtectSmartTagsAndCustomXml();
    options.ProtectAltChunksAndEmbeddedObjects = ProtectAltChunksAndEmbeddedObjects();
    return options;
}

QCoro::Task<> WordRewriteViewModel::RewriteAllAsync() {
    if (IsRewriting() && cancellation_) {
        // A press during the run stops it; the run notices at its next check and unwinds.
        // Its rewrites run under its token and end with it: the text page's go on.
        cancellation_->Cancel();
        co_return;
    }
    if (IsRewriteBusy())
        co_return;

    SetIsRewriteBusy(true);
    // The run keeps this file even when another one is chosen meanwhile.
    const QString source = SelectedFilePath();
    if (Util::IsBlank(source)) {
        SetCurrentRewriteStatus(NoDocumentText);
        SetIsRewriteBusy(false);
        co_return;
    }
    const QString target = BuildRewrittenFilePath(source);
    const bool available = co_await EnsureRewriteFilesAvailableAsync(source, target);
    if (!available) {
        SetIsRewriteBusy(false);
        co_return;
    }

    cancellation_ = std::make_unique<Tasks::CancellationTokenSource>();
    SetIsRewriting(true);
    SetHasRewrittenFile(false);
    SetRewrittenFilePath(QStringLiteral(""));
    SetCompletedRewriteParagraphCount(0);
    SetCurrentRewriteParagraphIndex(0);
    SetCurrentRewriteText(QStringLiteral(""));
    SetCurrentRewriteStatus(QStringLiteral("Preparing the Word document..."));
    NavigationManager::MainWindowViewModel().BeginRewriteSpeedStatistics();

    std::exception_ptr failure;
    try {
        co_await RunAsync(source, target, cancellation_->Token());
    } catch (const Tasks::OperationCanceledException&) {
        SetCurrentRewriteStatus(QStringLiteral("Rewrite stopped"));
    } catch (...) {
        failure = std::current_exception();
        SetCurrentRewriteStatus(InnerOrOwnMessage(failure));
    }
    if (failure) {
        Service::Logger::LogError(QStringLiteral("Word Rewrite"), failure);
        co_await ShowRewriteErrorAsync(failure);
    }
    EndRun();
}

QCoro::Task<> WordRewriteViewModel::RunAsync(QString source, QString target, Tasks::CancellationToken token) {
    const Models::WordRewriteProtectionOptions options = BuildProtectionOptions();
    const QList<Models::WordRewriteParagraph> paragraphs =
        co_await Service::WordBodyProcessor::GetRewriteParagraphsAsync(source, options, token, items_->Items());
    SetRewriteParagraphCount(int(paragraphs.size()));
    Service::WordBodyProcessor::RewrittenTexts results;

    if (!paragraphs.isEmpty()) {
        SetCurrentRewriteStatus(QStringLiteral("Contacting the server..."));
        // The list itself goes to the segmenter, shared rather than copied.
        const SplitResult split = co_await services_.SplitWordAsync(paragraphs, token);
        if (!split.Success) {
            SetCurrentRewriteStatus(Util::IsBlank(split.Message)
                                        ? QStringLiteral("The splitting service is temporarily unavailable. Please try again later.")
                                        : split.Message);
            co_await ShowSplitErrorAsync(split.Message);
            co_return;
        }

        const auto ahead = QueueParagraphsAhead(paragraphs, split.Value, token);
        for (const Models::WordRewriteParagraph& paragraph : paragraphs) {
            token.ThrowIfCancellationRequested();
            SetCurrentRewriteParagraphIndex(paragraph.Index);
            SetCurrentRewriteText(paragraph.Text);
            SetOriginalText(paragraph.Text);
            SetCurrentRewriteStatus(QStringLiteral("Rewriting section %1 (%2/%3)")
                                        .arg(paragraph.Index)
                                        .arg(CompletedRewriteParagraphCount() + 1)
                                        .arg(paragraphs.size()));
            RewriteParagraphStarted.Raise(paragraph);
            const auto segments = split.Value.constFind(paragraph.Index);
            if (segments == split.Value.cend() || segments->isEmpty())
                throw std::logic_error("The server returned no segments for a Word paragraph.");
            const QString text = co_await RewriteOneParagraphAsync(paragraph.Text, *segments, token);
            results.insert(paragraph.Index, text);
            RewriteParagraphFinished.Raise();
            SetCompletedRewriteParagraphCount(CompletedRewriteParagraphCount() + 1);
        }
    }

    NavigationManager::MainWindowViewModel().EndRewriteSpeedStatistics();
    if (results.isEmpty()) {
        SetCurrentRewriteStatus(QStringLiteral("No rewritable content was found"));
        co_return;
    }
    SetCurrentRewriteStatus(QStringLiteral("Saving the Word file..."));
    co_await Service::WordBodyProcessor::SaveRewrittenDocumentAsync(source, target, std::move(results), true, options,
                                                                   token);
    SetRewrittenFilePath(target);
    SetHasRewrittenFile(true);
    SetCurrentRewriteStatus(QStringLiteral("Rewrite complete: %1 sections processed, saved to %2")
                                .arg(CompletedRewriteParagraphCount())
                                .arg(QFileInfo(target).fileName()));
}

// The paragraphs that will go to the rewriter, in order, are started ahead at the
// strength of now; a strength changed during the run makes later paragraphs start anew.
std::shared_ptr<void> WordRewriteViewModel::QueueParagraphsAhead(const QList<Models::WordRewriteParagraph>& paragraphs,
                                                                 const SegmentMap& segments,
                                                                 const Tasks::CancellationToken& token) {
    if (!services_.RewriteAhead)
        return nullptr;
    // The queue has to match, in order, what the loop in RunAsync will request. For paragraphs 3,
    // 4 and 7 with 4 blank, it holds the segments of 3 and 7; if 4 had no segments, it would hold
    // those of 3 alone.
    QList<Models::SplitSegmentList> queued;
    for (const Models::WordRewriteParagraph& paragraph : paragraphs) {
        const auto found = segments.constFind(paragraph.Index);
        if (found == segments.cend() || found->isEmpty())
            break;  // the run ends at this paragraph
        // RewriteOneParagraphAsync answers blank text without calling the rewriter, so an entry
        // for it would put the queue out of step.
        if (!Util::IsBlank(paragraph.Text))
            queued.append(*found);
    }
    return services_.RewriteAhead(RewriteStrength(), std::move(queued), token);
}

void WordRewriteViewModel::EndRun() {
    NavigationManager::MainWindowViewModel().EndRewriteSpeedStatistics();
    SetIsRewriting(false);
    SetIsRewriteBusy(false);
    cancellation_.reset();
    // A long document's paragraphs and segments were freed on many threads; handing their
    // pages back walks every arena, which is no work for the UI thread.
    UiKit::FireAndForget(Tasks::RunAsync(Util::ReturnFreedMemory));
}

// Returns the text to store for one paragraph: blank input gives an empty string, missing segments
// or a blank answer give the original back, and otherwise the chunks are joined in order of
// arrival.
QCoro::Task<QString> WordRewriteViewModel::RewriteOneParagraphAsync(QString text, Models::SplitSegmentList segments,
                                                                    Tasks::CancellationToken token) {
    if (Util::IsBlank(text))
        co_return QStringLiteral("");
    if (segments.isEmpty())
        co_return text;

    // Read now: a strength change during the run applies from the next paragraph on.
    const int strength = RewriteStrength();
    MainWindowViewModel* main = &NavigationManager::MainWindowViewModel();
    QString buffer;
    // The handler refers to buffer in this coroutine's frame, so it must not be called after this
    // coroutine has ended. Each chunk goes to the stored text, the main window and the page's
    // event.
    auto forward = [this, main, &buffer](const QString& chunk) {
        buffer += chunk;
        main->AddGeneratedText(chunk);
        RewriteChunkReceived.Raise(chunk);
    };
    co_await services_.RewriteSegmentsAsync(strength, std::move(segments), std::move(forward), std::move(token));
    if (Util::IsBlank(buffer))
        co_return text;
    co_return buffer;
}

// "/docs/report.v2.docx" becomes "/docs/report.v2_Tessaline-Quillmere-Rewritten.docx", since
// completeBaseName drops just the last suffix. The folder is cut from the given string with its
// slash, so a relative path stays relative and a bare file name gives a bare name.
QString WordRewriteViewModel::BuildRewrittenFilePath(const QString& sourcePath) {
    const QFileInfo source(sourcePath);
    const QString name = source.completeBaseName() + QStringLiteral("_Tessaline-Quillmere-Rewritten.docx");
    const int slash = int(sourcePath.lastIndexOf(QLatin1Char('/')));
    return slash < 0 ? name : sourcePath.left(slash + 1) + name;
}

// Reports the first obstacle found and leaves the previous run's result in place. The answer holds
// for this moment; later failures surface in the run itself.
QCoro::Task<bool> WordRewriteViewModel::EnsureRewriteFilesAvailableAsync(QString sourcePath, QString targetPath) {
    if (!QFileInfo(sourcePath).isFile()) {
        co_await ShowMessageAsync(QStringLiteral("Error"),
                                  QStringLiteral("The original Word file no longer exists. Please select the file again."));
        co_return false;
    }
    if (IsFileLocked(sourcePath, FileAccess::Read)) {
        co_await ShowMessageAsync(
            QStringLiteral("File In Use"),
            QStringLiteral("The source Word file is open or in use. Please close it before rewriting: ") + sourcePath);
        co_return false;
    }
    // Existence is tested first because IsFileLocked reports a missing file as locked, and its
    // QFile variant would create one when opening it for writing. A target that does not exist yet
    // is no obstacle.
    if (QFileInfo::exists(targetPath) && IsFileLocked(targetPath, FileAccess::ReadWrite)) {
        co_await ShowMessageAsync(
            QStringLiteral("File In Use"),
            QStringLiteral("The rewritten target Word file is open or in use. Please close it before rewriting: ") +
                targetPath);
        co_return false;
    }
    co_return true;
}

bool WordRewriteViewModel::IsFileLocked(const QString& path, FileAccess access) {
#if defined(Q_OS_UNIX)
    // Unix files have no share modes: programs that hold a document open say so with advisory
    // locks. Look for a POSIX record lock (LibreOffice and others take one), then try to take
    // an exclusive flock ourselves (released at close). The record lock is asked about first:
    // on macOS and the BSDs both kinds share one list, so asking while holding our own flock
    // would find that.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          (access == FileAccess::ReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0)
        return true;  // missing, unreadable or not writable: not usable
    // Zero start and length cover the whole file. The probe asks about a write lock because that
    // conflicts with other programs' read locks as well as their write locks.
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    // F_GETLK places no lock; it sets l_type to F_UNLCK when nothing conflicts. If the query
    // itself fails, flock alone decides.
    const bool recordLocked = ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    // LOCK_NB makes flock return at once instead of blocking the calling thread until the other
    // holder lets go.
    const bool locked = recordLocked || ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return locked;
#else
    QFile file(path);
    return !file.open(access == FileAccess::ReadWrite ? QIODevice::ReadWrite : QIODevice::ReadOnly);
#endif
}

// The file is looked up again because it may have been moved or deleted since the run; in that
// case nothing opens and no message appears.
QCoro::Task<> WordRewriteViewModel::OpenRewrittenFileLocationAsync() {
    const QString path = RewrittenFilePath();
    if (Util::IsBlank(path) || !QFileInfo(path).isFile())
        co_return;
    std::exception_ptr failure;
    try {
        co_await services_.OpenFileLocation(path);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        Service::Logger::LogError(QStringLiteral("Open File Location"), failure);
        co_await ShowRewriteErrorAsync(failure);
    }
}

QCoro::Task<> WordRewriteViewModel::OpenFileLocation(QString path) {
    return Service::FileLocationOpener::RevealAsync(std::move(path));
}

QCoro::Task<> WordRewriteViewModel::ShowMessageAsync(QString title, QString message) {
    auto show = [title = std::move(title), message = std::move(message)] {
        return UiKit::OverlayMessageBox::ShowAsync(message, title, UiKit::MessageBoxIcon::Error);
    };
    co_await UiKit::Dispatcher::UIThread().InvokeAsync(std::move(show));
}

// Not a coroutine itself, so the text is built during the call. The box carries the outer message,
// while the status line of a failed run prefers the inner cause.
QCoro::Task<> WordRewriteViewModel::ShowRewriteErrorAsync(std::exception_ptr failure) {
    return ShowMessageAsync(QStringLiteral("Error"), QStringLiteral("An error occurred during the rewrite: ") + MessageOf(failure));
}

QCoro::Task<> WordRewriteViewModel::ShowSplitErrorAsync(QString message) {
    if (Util::IsBlank(message))
        message = QStringLiteral("The service is temporarily unavailable. Please try again later.");
    return ShowMessageAsync(QStringLiteral("Failed"), message);
}

}  // namespace TessalineQuillmere::ViewModels
