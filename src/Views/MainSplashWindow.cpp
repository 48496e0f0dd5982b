/*
 * Shows the startup card with one of three looks: downloading, loading or idle. The constructor
 * builds the widgets of all phases at once and stacks them in shared grid cells; SetDataContext
 * then binds their visibility to the view model's two phase flags, along with the progress values,
 * the speed and the exit command. The card must therefore exist before a data context is set. When
 * startup is over, CreateNextWindow supplies the main window.
 */
#include "Views/MainSplashWindow.h"

#include <algorithm>
#include <cmath>

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "NavigationManager.h"
#include "UiKit/Controls/LottiePlayer.h"
#include "UiKit/Mvvm/Binding.h"
#include "UiKit/Theme/StyleClasses.h"
#include "Util/AssistedMethod.h"
#include "ViewModels/MainSplashViewoModel.h"
#include "ViewModels/MainWindowViewModel.h"
#include "Views/MainWindow.h"
#include "Views/ThemedColor.h"

namespace TessalineQuillmere::Views {

namespace {

// QProgressBar counts in integers; this many steps make its percentage text exact.
constexpr int BarSteps = 10000;

// A bar ignores values outside its range, so a stray reading is pinned to the nearest end.
int BarValue(double fraction) {
    // NaN and infinity both give an empty bar; NaN would pass through clamp and has no defined
    // integer result.
    if (!std::isfinite(fraction))
        return 0;
    // A fraction of 0.4567 becomes 4567, and 1.2 is pinned to 10000.
    return static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * BarSteps));
}

// The player has no parent yet; adding it to the card's grid gives it one.
UiKit::LottiePlayer* Animation(const QString& name) {
    auto* player = new UiKit::LottiePlayer;
    player->SetSource(QStringLiteral(":/Assets/") + name);
    player->SetRepeatCount(-1);
    return player;
}

QLabel* Text(const QString& text, const QString& styleClass, int pixelSize, bool bold) {
    auto* label = new QLabel(text);
    UiKit::SetStyleClasses(label, {styleClass});
    // In the label's own style sheet: the application's sheet would override a plain font.
    label->setStyleSheet(QStringLiteral("font-size: %1px; font-weight: %2;")
                             .arg(pixelSize)
                             .arg(bold ? QStringLiteral("bold") : QStringLiteral("normal")));
    label->setAlignment(Qt::AlignHCenter);
    return label;
}

QProgressBar* Bar() {
    auto* bar = new QProgressBar;
    bar->setFixedHeight(20);
    // Has to match the scale BarValue uses, or the bar would misstate the fraction.
    bar->setRange(0, BarSteps);
    bar->setTextVisible(true);
    bar->setFormat(QStringLiteral("%p%"));
    UiKit::SetStyleClasses(bar, {QStringLiteral("Success")});
    return bar;
}

}  // namespace

MainSplashWindow::MainSplashWindow(QWidget* parent) : UiKit::SplashWindow(parent) {
    setWindowTitle(QStringLiteral("Starting"));
    setFixedSize(400, 350);
    SetContent(BuildCard());
}

// Builds the three rows and keeps pointers to the parts SetDataContext binds later. The first row
// takes the spare height: if the card fills the 350 px window and the others stay at 30 and 50, it
// gets 270.
QWidget* MainSplashWindow::BuildCard() {
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("SplashCard"));
    // The rule names the object because QLabel is also a QFrame; a plain QFrame rule would give
    // the labels the white rounded background too.
    card->setStyleSheet(QStringLiteral("QFrame#SplashCard { background: #FFFFFF; border-radius: 20px; }"));
    auto* grid = new QGridLayout(card);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->setRowStretch(0, 1);
    grid->setRowMinimumHeight(1, 30);
    grid->setRowMinimumHeight(2, 50);

    // First row: one animation per phase, with the phase's texts over it.
    downloadingAnimation_ = Animation(QStringLiteral("downloading.json"));
    loadingAnimation_ = Animation(QStringLiteral("loading.json"));
    defaultAnimation_ = Animation(QStringLiteral("defaultloading.json"));
    // All three share one cell and rely on visibility to take turns. The texts join the same cell
    // afterwards, which places them on top.
    for (auto* animation : {downloadingAnimation_, loadingAnimation_, defaultAnimation_})
        grid->addWidget(animation, 0, 0);

    loadingText_ = Text(QStringLiteral("Loading database..."), QStringLiteral("Success"), 20, true);
    loadingText_->setContentsMargins(20, 20, 20, 20);
    grid->addWidget(loadingText_, 0, 0, Qt::AlignTop | Qt::AlignHCenter);

    firstRunText_ = Text(QStringLiteral("First run requires an internet connection to download the database..."),
                         QStringLiteral("Success"), 20, true);
    firstRunText_->setContentsMargins(20, 20, 20, 20);
    firstRunText_->setWordWrap(true);
    grid->addWidget(firstRunText_, 0, 0, Qt::AlignTop);

    patienceText_ = Text(QStringLiteral("The file is large, so the download may take a while. Please be patient and "
                                        "keep this window open."),
                         QStringLiteral("Warning"), 13, false);
    patienceText_->setContentsMargins(20, 0, 20, 6);
    patienceText_->setWordWrap(true);
    grid->addWidget(patienceText_, 0, 0, Qt::AlignBottom);

    // Second row: the phase's progress bar, and the download speed at its right end.
    auto* bars = new QGridLayout;
    bars->setContentsMargins(10, 0, 10, 0);
    downloadBar_ = Bar();
    loadBar_ = Bar();
    bars->addWidget(downloadBar_, 0, 0, Qt::AlignVCenter);
    bars->addWidget(loadBar_, 0, 0, Qt::AlignVCenter);

    // A container for number and unit, so that one visibility binding hides both. It is added
    // after the bars in order to lie above them.
    speed_ = new QWidget;
    auto* speedRow = new QHBoxLayout(speed_);
    speedRow->setContentsMargins(0, 0, 0, 0);
    speedRow->setSpacing(0);
    speedValue_ = new QLabel;
    UseThemeColors(speedValue_, QStringLiteral("SemiLightGreen9"));
    speedRow->addWidget(speedValue_);
    speedRow->addWidget(new QLabel(QStringLiteral(" MB/s")));
    bars->addWidget(speed_, 0, 0, Qt::AlignRight | Qt::AlignVCenter);
    grid->addLayout(bars, 1, 0);

    // Third row.
    exitButton_ = new QPushButton(QStringLiteral("Exit Now"));
    UiKit::SetStyleClasses(exitButton_, {QStringLiteral("Large"), QStringLiteral("Danger")});
    grid->addWidget(exitButton_, 2, 0, Qt::AlignHCenter | Qt::AlignVCenter);
    return card;
}

// Requires a view model that is not null, as its properties are read straight away. The parts of a
// phase follow that phase's flag independently, so nothing here stops both phases from showing if
// both flags were true.
void MainSplashWindow::SetDataContext(ViewModels::MainSplashViewoModel* vm) {
    UiKit::SplashWindow::SetDataContext(vm);
    using UiKit::BindOneWay;

    const auto downloading = vm->IsDownloadingProperty();
    const auto loading = vm->IsLoadingProperty();
    for (QWidget* part : {static_cast<QWidget*>(downloadingAnimation_), static_cast<QWidget*>(firstRunText_),
                          static_cast<QWidget*>(patienceText_), static_cast<QWidget*>(downloadBar_), speed_})
        BindOneWay(downloading, part, &QWidget::setVisible);
    for (QWidget* part : {static_cast<QWidget*>(loadingAnimation_), static_cast<QWidget*>(loadingText_),
                          static_cast<QWidget*>(loadBar_)})
        BindOneWay(loading, part, &QWidget::setVisible);
    // Idle when neither runs: both notifications re-check both values.
    const auto showIdle = [vm](QWidget* part, bool) { part->setVisible(!vm->IsDownloading() && !vm->IsLoading()); };
    // Bound to both flags because either one changing can start or end the idle state. The
    // delivered value is ignored, since one flag alone cannot decide it.
    BindOneWay(downloading, static_cast<QWidget*>(defaultAnimation_), showIdle);
    BindOneWay(loading, static_cast<QWidget*>(defaultAnimation_), showIdle);

    // This property counts from 0 to 100, so 45.67 is divided to 0.4567 and sets 4567. The model
    // progress below is passed on undivided, as a fraction from 0 to 1.
    BindOneWay(vm->DownloaderPercentageProperty(), downloadBar_, &QProgressBar::setValue,
               [](double percent) { return BarValue(percent / 100.0); });
    BindOneWay(vm->ModelProgressProperty(), loadBar_, &QProgressBar::setValue,
               BarValue);
    BindOneWay(vm->DownloaderSpeedProperty(), speedValue_, &QLabel::setText,
               [](double speed) { return Util::AssistedMethod::FormatFixed(speed, 2); });

    UiKit::BindCommand(exitButton_, vm->ExitCommand());
}

// Completes without suspending. The window is given the shared main view model, the same one that
// receives the rewrite run's chunks and speed statistics.
QCoro::Task<QWidget*> MainSplashWindow::CreateNextWindow() {
    co_return new MainWindow(&NavigationManager::MainWindowViewModel());
}

}  // namespace TessalineQuillmere::Views
