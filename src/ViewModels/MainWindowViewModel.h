#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include <QString>
#include <qcoro/qcorotask.h>

#include "UiKit/Mvvm/RelayCommand.h"
#include "ViewModels/AnnouncementCollection.h"
#include "ViewModels/Interface/RewriteVMInterface.h"
#include "ViewModels/ViewModelBase.h"

namespace TessalineQuillmere::ViewModels {

// The main window's data context: the page switch, title and version, the performance
// score and newer version that start-up fills in, the rewriting speed fed by both pages,
// and the notices of the web site. One per process, made by the navigation registry.
class MainWindowViewModel : public ViewModelBase {
    Q_OBJECT
public:
    // Monotonic time in nanoseconds; the speed statistics time themselves with it.
    using Clock = std::function<std::int64_t()>;
    static std::int64_t SteadyNow();

    explicit MainWindowViewModel(Clock clock = SteadyNow);

    static QString Version() { return QStringLiteral("1.0"); }
    QString Title() const { return QStringLiteral("Tessaline-Quillmere-v") + Version(); }

    TQ_OBSERVABLE_PROPERTY(bool, TxtOrWord, true)
    TQ_OBSERVABLE_PROPERTY(Interface::RewriteVMInterface*, CurrentViewModel, nullptr)
    TQ_OBSERVABLE_PROPERTY(float, PerformanceScore, 0.0f)
    TQ_OBSERVABLE_PROPERTY(QString, NewVersion)
    TQ_OBSERVABLE_PROPERTY(int, ReWriteSpeed, 0)

    UiKit::RelayCommand* TxtOrWordChangedCommand();
    void TxtOrWordChanged();

    AnnouncementCollection* Announcements() { return announcements_; }
    bool HasAnnouncements() const { return announcements_->Count() > 0; }
    QString AnnouncementBadgeText() const;
    TQ_COMPUTED_PROPERTY(bool, HasAnnouncements)
    TQ_COMPUTED_PROPERTY(QString, AnnouncementBadgeText)

    // Speed statistics of one run, callable from any thread: timing starts with the first
    // non-empty chunk; the average since then is posted at most once per second and once
    // more at the end.
    void BeginRewriteSpeedStatistics();
    void AddGeneratedText(const QString& text);
    void EndRewriteSpeedStatistics();

    // Words per second, rounded half to even; 0 for a zero or negative time.
    static int CalculateWordsPerSecond(int wordCount, std::int64_t elapsedNanoseconds);

private:
    // Elapsed time that only runs between Start and Stop; guarded by speedLock_.
    class Stopwatch {
    public:
        explicit Stopwatch(Clock clock) : clock_(std::move(clock)) {}
        void Reset();
        void Start();
        void Stop();
        bool IsRunning() const { return running_; }
        std::int64_t ElapsedNanoseconds() const;

    private:
        Clock clock_;
        bool running_ = false;
        std::int64_t startedAt_ = 0;
        std::int64_t elapsedBefore_ = 0;
    };

    void PostRewriteSpeed(int wordsPerSecond);
    QCoro::Task<> LoadAnnouncementsAsync();

    UiKit::RelayCommand* txtOrWordChangedCommand_ = nullptr;
    AnnouncementCollection* announcements_;

    std::mutex speedLock_;
    Stopwatch stopwatch_;
    QString generatedText_;
    bool armed_ = false;
    std::int64_t lastPostNanoseconds_ = 0;
};

}  // namespace TessalineQuillmere::ViewModels
