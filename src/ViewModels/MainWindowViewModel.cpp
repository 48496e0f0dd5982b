/*
 * Holds the main window's page switch, its notices and the words-per-second figure of a rewrite. A
 * run calls BeginRewriteSpeedStatistics, then AddGeneratedText for each piece, then
 * EndRewriteSpeedStatistics; text outside that span is dropped. These three share the text, the
 * stopwatch and the armed flag under speedLock_, and later figures reach the property through a
 * post to the UI thread. The notices are requested on construction and refilled on the UI thread.
 */
#include "ViewModels/MainWindowViewModel.h"

#include <chrono>
#include <cmath>
#include <limits>

#include <QPointer>

#include "NavigationManager.h"
#include "Service/Api/ApiClient.h"
#include "UiKit/Threading/Dispatcher.h"
#include "UiKit/Threading/FireAndForget.h"
#include "Util/EnglishWordDiff.h"
#include "ViewModels/TxtRewriteViewModel.h"

namespace TessalineQuillmere::ViewModels {

namespace {
constexpr std::int64_t NanosecondsPerSecond = 1'000'000'000;
}

// A steady clock does not jump when the system time is set; only differences between two readings
// mean anything.
std::int64_t MainWindowViewModel::SteadyNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

MainWindowViewModel::MainWindowViewModel(Clock clock)
    : announcements_(new AnnouncementCollection(this)), stopwatch_(std::move(clock)) {
    // Initial values, set without notifications: nobody is bound yet.
    CurrentViewModelField_ = &NavigationManager::TxtRewriteViewModel();
    // True goes with the text page set above; the two must agree, because the switch works by
    // flipping this flag.
    TxtOrWordField_ = true;

    // The request starts now, before any window exists. A coroutine resumes on the thread
    // that awaits, so when the registry builds this object on a worker thread the request
    // is started on the UI thread instead.
    auto load = [this] { UiKit::FireAndForget(LoadAnnouncementsAsync()); };
    if (UiKit::Dispatcher::UIThread().CheckAccess())
        load();
    else
        UiKit::Dispatcher::UIThread().Post(load);
}

UiKit::RelayCommand* MainWindowViewModel::TxtOrWordChangedCommand() {
    if (!txtOrWordChangedCommand_)
        txtOrWordChangedCommand_ = new UiKit::RelayCommand([this] { TxtOrWordChanged(); }, {}, this);
    return txtOrWordChangedCommand_;
}

void MainWindowViewModel::TxtOrWordChanged() {
    // Flipped first, as NavigateTo takes the new value: the first switch after construction passes
    // false.
    SetTxtOrWord(!TxtOrWord());
    NavigationManager::NavigateTo(TxtOrWord());
}

QString MainWindowViewModel::AnnouncementBadgeText() const {
    return HasAnnouncements() ? QString::number(announcements_->Count()) : QStringLiteral("New");
}

// ---- speed statistics ------------------------------------------------------------------

void MainWindowViewModel::BeginRewriteSpeedStatistics() {
    {
        std::lock_guard lock(speedLock_);
        generatedText_.clear();
        lastPostNanoseconds_ = 0;
        armed_ = true;
        stopwatch_.Reset();
    }
    // Set after the lock is released, so handlers of the change do not run while it is held.
    SetReWriteSpeed(0);
}

void MainWindowViewModel::AddGeneratedText(const QString& text) {
    if (text.isEmpty())
        return;
    int speed = -1;
    {
        std::lock_guard lock(speedLock_);
        if (!armed_)
            return;
        // The clock starts with the first piece of text, not at Begin, so the wait before it does
        // not lower the speed.
        if (!stopwatch_.IsRunning())
            stopwatch_.Start();
        generatedText_.append(text);
        const std::int64_t elapsed = stopwatch_.ElapsedNanoseconds();
        // At most one figure per second: after a post at 1.1 s, text at 1.8 s is only collected,
        // and the next post comes at 2.1 s or later.
        if (elapsed - lastPostNanoseconds_ < NanosecondsPerSecond)
            return;
        lastPostNanoseconds_ = elapsed;
        // Words are counted over the joined text, since a piece can end inside a word: "rew" and
        // "rite" make one.
        speed = CalculateWordsPerSecond(Util::EnglishWordDiff::CountWords(generatedText_), elapsed);
    }
    PostRewriteSpeed(speed);
}

void MainWindowViewModel::EndRewriteSpeedStatistics() {
    int speed = 0;
    {
        std::lock_guard lock(speedLock_);
        // A second End, or one without a Begin, posts nothing. The final figure ignores the
        // one-second limit.
        if (!armed_)
            return;
        armed_ = false;
        stopwatch_.Stop();
        speed = CalculateWordsPerSecond(Util::EnglishWordDiff::CountWords(generatedText_),
                                        stopwatch_.ElapsedNanoseconds());
    }
    PostRewriteSpeed(speed);
}

int MainWindowViewModel::CalculateWordsPerSecond(int wordCount, std::int64_t elapsedNanoseconds) {
    // Also the case of a run without text, whose stopwatch never started; it keeps the division
    // below from a zero divisor.
    if (elapsedNanoseconds <= 0)
        return 0;
    const double perSecond = static_cast<double>(wordCount) * 1e9 / static_cast<double>(elapsedNanoseconds);
    // Ties go to the even neighbour (2.5 -> 2, 3.5 -> 4), independent of the FPU's mode.
    double rounded = std::floor(perSecond);
    // Five words in two seconds give 2.5: the floor 2 is even and stays. Seven give 3.5: the floor
    // 3 is odd and becomes 4.
    const double fraction = perSecond - rounded;
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(rounded, 2.0) != 0.0))
        rounded += 1.0;
    // A burst of words within a few nanoseconds must not overflow the int.
    if (rounded >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return static_cast<int>(rounded);
}

void MainWindowViewModel::PostRewriteSpeed(int wordsPerSecond) {
    UiKit::Dispatcher::UIThread().Post([self = QPointer<MainWindowViewModel>(this), wordsPerSecond] {
        if (self)
            self->SetReWriteSpeed(wordsPerSecond);
    });
}

void MainWindowViewModel::Stopwatch::Reset() {
    running_ = false;
    elapsedBefore_ = 0;
}

void MainWindowViewModel::Stopwatch::Start() {
    if (running_)
        return;
    startedAt_ = clock_();
    running_ = true;
}

void MainWindowViewModel::Stopwatch::Stop() {
    if (!running_)
        return;
    // Earlier stretches are kept: 3 s, a stop, then 2 s more read as 5 s until Reset.
    elapsedBefore_ += clock_() - startedAt_;
    running_ = false;
}

std::int64_t MainWindowViewModel::Stopwatch::ElapsedNanoseconds() const {
    return running_ ? elapsedBefore_ + (clock_() - startedAt_) : elapsedBefore_;
}

// ---- notices -----------------------------------------------------------------------------

QCoro::Task<> MainWindowViewModel::LoadAnnouncementsAsync() {
    // The registry's instance lives for the process; a short-lived one may be gone by the
    // time the answer comes.
    QPointer<MainWindowViewModel> self(this);
    QList<std::optional<Models::AnnouncementInfo>> notices = co_await Service::Api::ApiClient::GetAnnouncementsAsync();
    if (!self)
        co_return;
    auto refill = [this, self, notices = std::move(notices)] {
        // Asked again, because the object may go between the queuing of this call and its run.
        if (!self)
            return;
        announcements_->Clear();
        // A null notice is added as an empty one, so the badge count matches the length of the
        // answer.
        for (const std::optional<Models::AnnouncementInfo>& notice : notices)
            announcements_->Add(notice.value_or(Models::AnnouncementInfo{}));
        // Raised after the refill, so a reader woken by it sees the new count.
        OnPropertyChanged(AnnouncementBadgeTextKey());
        OnPropertyChanged(HasAnnouncementsKey());
    };
    co_await UiKit::Dispatcher::UIThread().InvokeAsync(std::move(refill));
}

}  // namespace TessalineQuillmere::ViewModels
