/*
 * Drives the application's main window by clicks and view model setters and reads back what its
 * widgets show, down to the pixels. A single window, its view models and the text page are shared
 * by the whole suite, so a change made in one test is seen by the next; several tests therefore
 * put back handlers, texts or the theme before they end. Whatever finishes through the event loop
 * is waited for with WaitUntil or QTest::qWait, and direct effects are checked at once.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QImage>
#include <QLayout>
#include "UiKit/Controls/ItemsView.h"
#include <QSet>
#include <QTimer>
#include <qcoro/qcorotimer.h>

#include "Controls/AIDiffEditor/AIDiffEditor.h"
#include "Controls/AIStrengthSlider/AIStrengthSlider.h"
#include "NavigationManager.h"
#include "MainWindowFixture.h"
#include "SiteEnvironment.h"
#include "UiKit/Controls/Badge.h"
#include "UiKit/Controls/DualBadge.h"
#include "UiKit/Controls/IconButton.h"
#include "UiKit/Controls/Rating.h"
#include "UiKit/Theme/ApplicationTheme.h"
#include "UiKit/Theme/StyleClasses.h"
#include "UiKit/Theme/ThemeColors.h"
#include "UiKit/ThemeVariant.h"
#include "support/Await.h"
#include "ViewLocator.h"
#include "ViewModels/MainWindowViewModel.h"
#include "ViewModels/TxtRewriteViewModel.h"
#include "Views/MainWindow.h"
#include "Views/PageHost.h"
#include "Views/TxtRewrite.h"
#include "support/TestSupport.h"

using namespace TessalineQuillmere;

namespace {

// One main window over the registry's view models, as the splash opens it.
class MainWindowTest : public ::testing::Test {
protected:
    // Runs once before the first test. OpenMainWindow can return null, and the ASSERT stops here
    // before vm_ is read through it.
    static void SetUpTestSuite() {
        window_ = tq::test::OpenMainWindow();
        ASSERT_NE(window_, nullptr);
        vm_ = window_->DataContext();
    }

    // Asks whether the widget would be visible if the window were, so a hidden parent in between
    // counts but the state of the window itself does not.
    static bool Shown(QWidget* widget) { return widget->isVisibleTo(window_); }

    // Static because SetUpTestSuite runs without a test object, and each test gets a new one.
    static inline ViewModels::MainWindowViewModel* vm_ = nullptr;
    static inline Views::MainWindow* window_ = nullptr;
};

// Holds a run open until the test lets it go or stops it.
struct HeldRun {
    bool release = false;
    // A member coroutine reads release through this after every pause, so the HeldRun must outlive
    // its run.
    QCoro::Task<> Run(Tasks::CancellationToken token) {
        while (!release) {
            // Checked once a round, about every 5 ms, so a stop ends the run by an exception at
            // the next round and not at the click itself.
            token.ThrowIfCancellationRequested();
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        }
    }
};

// Takes every seventh pixel both ways, so 1040 by 680 comes down to 149 times 98, or 14,602
// samples. A window painted in one colour would give 1.
int DistinctColours(const QImage& image) {
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 7)
        for (int x = 0; x < image.width(); x += 7)
            colours.insert(image.pixel(x, y));
    return colours.size();
}

}  // namespace

TEST_F(MainWindowTest, WindowSettingsAndThePageFromTheLocator) {
    EXPECT_EQ(window_->windowTitle(), QStringLiteral("Tessaline-Quillmere"));
    EXPECT_EQ(window_->size(), QSize(1040, 680));
    EXPECT_EQ(window_->minimumSize(), QSize(950, 600));
    EXPECT_FALSE(window_->windowIcon().isNull());
    EXPECT_EQ(window_->BtnRewriteStop()->objectName(), QStringLiteral("BtnRewriteStop"));
    // Compared by address: the page host must hold the very view NavigationManager gives out, not
    // another of the same class.
    EXPECT_EQ(window_->PageContent()->Content(), &NavigationManager::TxtRewriteView());
}

TEST_F(MainWindowTest, RewriteAndStopSwapAndTheSwitchIsDisabledDuringARun) {
    auto& page = NavigationManager::TxtRewriteViewModel();
    // The page's view model is shared, so its real handler is kept here and put back at the end;
    // otherwise later runs would call a lambda whose HeldRun is gone.
    const auto viewHandler = page.RewriteAllRequested;
    HeldRun held;
    page.RewriteAllRequested = [&held](Tasks::CancellationToken token) { return held.Run(token); };

    EXPECT_TRUE(Shown(window_->RewriteButton()));
    EXPECT_FALSE(Shown(window_->BtnRewriteStop()));
    EXPECT_TRUE(window_->PageSwitch()->isEnabled());
    // Stop's own margin of 20 keeps it that much further from the bar's right end than Rewrite.
    auto gapToBarEnd = [](QWidget* button) {
        QWidget* bar = window_->findChild<QWidget*>(QStringLiteral("ActionBar"));
        // Showing or hiding a button only marks the layouts as outdated until events are handled.
        // Activating the bar's layout and then the button's own slot places them now, so the
        // positions read below are current.
        bar->layout()->activate();
        if (QLayout* slot = button->parentWidget()->layout())
            slot->activate();
        // In a bar 1000 wide, a button 100 wide whose left edge is at 880 has a gap of 1000 - (880
        // + 100) = 20.
        return bar->width() - (button->mapTo(bar, QPoint(0, 0)).x() + button->width());
    };
    // Measured before the click, while Rewrite is the button on show.
    const int rewriteGap = gapToBarEnd(window_->RewriteButton());

    window_->RewriteButton()->click();
    // No waiting is needed: click() calls its slots directly, and the run has started by the time
    // it returns.
    ASSERT_TRUE(page.IsRewriting());
    EXPECT_EQ(gapToBarEnd(window_->BtnRewriteStop()) - rewriteGap, 20);
    EXPECT_FALSE(Shown(window_->RewriteButton()));
    EXPECT_TRUE(Shown(window_->BtnRewriteStop()));
    EXPECT_TRUE(window_->BtnRewriteStop()->isEnabled());
    EXPECT_FALSE(window_->PageSwitch()->isEnabled());

    window_->BtnRewriteStop()->click();  // the same command: it stops the run
    // The run ends only when its sleep is over and the token is looked at, so the event loop has
    // to turn before the buttons swap back.
    ASSERT_TRUE(tq::test::WaitUntil([&] { return !page.IsRewriting(); }));
    EXPECT_TRUE(Shown(window_->RewriteButton()));
    EXPECT_TRUE(window_->RewriteButton()->isEnabled());
    EXPECT_FALSE(Shown(window_->BtnRewriteStop()));
    EXPECT_TRUE(window_->PageSwitch()->isEnabled());

    page.SetIsRewriteBusy(true);  // busy without a run: Rewrite shows, disabled
    EXPECT_TRUE(Shown(window_->RewriteButton()));
    EXPECT_FALSE(window_->RewriteButton()->isEnabled());
    page.SetIsRewriteBusy(false);
    EXPECT_TRUE(window_->RewriteButton()->isEnabled());
    page.RewriteAllRequested = viewHandler;
}

TEST_F(MainWindowTest, TitleStripFollowsTheViewModel) {
    EXPECT_TRUE(Shown(window_->NoticesBell()));
    // Two is the number of sample notices served when the window was opened; the badge and the
    // list must agree on it.
    EXPECT_EQ(window_->NoticesBell()->Header(), QStringLiteral("2"));
    EXPECT_EQ(window_->NoticesList()->ItemCount(), 2);

    // Holds only while no earlier test has set a version, because the view model is shared and
    // none of the tests clears it again.
    EXPECT_FALSE(Shown(window_->NewVersionBadge()));
    vm_->SetNewVersion(QStringLiteral("1.2"));
    EXPECT_TRUE(Shown(window_->NewVersionBadge()));
    EXPECT_EQ(window_->NewVersionBadge()->Header(), QStringLiteral("1.2"));

    // The tooltip is expected to write 0.5 with a full stop, so a locale that does so is made the
    // default first.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    vm_->SetPerformanceScore(0.5f);
    EXPECT_EQ(window_->PerformanceCard()->toolTip(),
              QStringLiteral("Performance score: 0.5. Low performance; rewriting will be slow."));
    vm_->SetPerformanceScore(3.5f);
    // 3.5 has an exact float value, so it survives the widening to double unchanged.
    EXPECT_DOUBLE_EQ(window_->PerformanceRating()->Value(), 3.5);
    EXPECT_FALSE(window_->PerformanceRating()->isEnabled());
    // Only the ending is compared, which leaves the score at the front out of this check.
    EXPECT_TRUE(window_->PerformanceCard()->toolTip().endsWith(". Moderate performance; rewriting may be a little slow."));

    vm_->SetReWriteSpeed(12);
    EXPECT_EQ(window_->SpeedBadge()->Header(), QStringLiteral("12"));
    EXPECT_EQ(window_->SpeedBadge()->Content(), QStringLiteral("words/s"));
}

TEST_F(MainWindowTest, StrengthSliderIsBoundBothWays) {
    auto& page = NavigationManager::TxtRewriteViewModel();
    EXPECT_EQ(window_->StrengthSlider()->Value(), page.RewriteStrength());
    // The value goes from slider to view model with 5 and back with 7, so the second check cannot
    // pass on what the first one left.
    window_->StrengthSlider()->SetValue(5);
    EXPECT_EQ(page.RewriteStrength(), 5);
    page.SetRewriteStrength(7);
    EXPECT_EQ(window_->StrengthSlider()->Value(), 7);
    page.SetRewriteStrength(2);
}

TEST_F(MainWindowTest, PageSwitchCaptionAndStyleAndTheSameViewWithItsContent) {
    auto* view = &NavigationManager::TxtRewriteView();
    // The text serves as a marker: if the view were built anew on the way back, the editor would
    // come up without it.
    view->Editor()->SetOriginalText(QStringLiteral("Kept while the other page is shown."));
    Views::PageHost* host = window_->PageContent();
    UiKit::IconButton* pageSwitch = window_->PageSwitch();
    EXPECT_EQ(pageSwitch->text(), QStringLiteral("Switch to Word Rewrite"));
    EXPECT_TRUE(UiKit::HasStyleClass(pageSwitch, QStringLiteral("Warning")));

    pageSwitch->click();
    EXPECT_EQ(pageSwitch->text(), QStringLiteral("Switch to Text Rewrite"));
    EXPECT_FALSE(UiKit::HasStyleClass(pageSwitch, QStringLiteral("Warning")));
    pageSwitch->click();
    EXPECT_EQ(pageSwitch->text(), QStringLiteral("Switch to Word Rewrite"));
    // After two clicks the host is back at the same object, not at an equal one.
    EXPECT_EQ(host->Content(), view);
    EXPECT_EQ(view->Editor()->GetOriginalText(), QStringLiteral("Kept while the other page is shown."));
    // The editor outlives this test with its view, so the marker is removed.
    view->Editor()->SetOriginalText({});
}

TEST_F(MainWindowTest, ViewLocatorMatchesViewModelsAndReturnsTheSingleViews) {
    // A bare QObject is no view model, so Match has to turn it down just as it does null.
    QObject plain;
    EXPECT_FALSE(ViewLocator::Match(&plain));
    EXPECT_FALSE(ViewLocator::Match(nullptr));
    EXPECT_TRUE(ViewLocator::Match(vm_));
    EXPECT_TRUE(ViewLocator::Match(&NavigationManager::TxtRewriteViewModel()));
    EXPECT_EQ(ViewLocator::Build(nullptr), nullptr);
    // The window's view model leads to the text page's view, the same object that the page's own
    // view model gives.
    EXPECT_EQ(ViewLocator::Build(vm_), &NavigationManager::TxtRewriteView());
    EXPECT_EQ(ViewLocator::Build(&NavigationManager::TxtRewriteViewModel()), &NavigationManager::TxtRewriteView());
}

// The switch carries the warning tone; disabled, it must lose the tone like any other button.
TEST_F(MainWindowTest, DisabledPageSwitchLosesItsWarningColourInBothThemes) {
    QPushButton* pageSwitch = window_->PageSwitch();
    ASSERT_TRUE(UiKit::HasStyleClass(pageSwitch, QStringLiteral("Warning")));
    // Counts the button's pixels close to the theme's warning colour. The differences in red,
    // green and blue are added up: 15, 20 and 10 make 45 and count, 20 in each makes 60 and does
    // not. The comparison yields 0 or 1, which is what is added to the count.
    auto warningPixels = [&](UiKit::ThemeVariant variant) {
        const QColor warning = UiKit::ThemeColor(u"SemiColorWarning", variant);
        const QImage image = pageSwitch->grab().toImage();
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                count += std::abs(pixel.red() - warning.red()) + std::abs(pixel.green() - warning.green()) +
                             std::abs(pixel.blue() - warning.blue()) < 60;
            }
        return count;
    };
    for (auto variant : {UiKit::ThemeVariant::Light, UiKit::ThemeVariant::Dark}) {
        UiKit::ThemeManager::Instance().SetCurrent(variant);
        // Gives the event loop time to restyle and repaint the button before it is grabbed.
        QTest::qWait(20);
        EXPECT_GT(warningPixels(variant), 20) << "enabled";
        pageSwitch->setEnabled(false);
        QTest::qWait(20);
        EXPECT_EQ(warningPixels(variant), 0) << "disabled";
        // Enabled again so that the next theme starts from the same state and later tests find the
        // switch usable.
        pageSwitch->setEnabled(true);
    }
    // The theme applies to the whole application, so it is set back to Light.
    UiKit::ThemeManager::Instance().SetCurrent(UiKit::ThemeVariant::Light);
}

TEST_F(MainWindowTest, ScreenshotsInLightAndDark) {
    // Score, speed and version are filled in so that the title strip's optional parts appear in
    // the pictures.
    vm_->SetPerformanceScore(4.0f);
    vm_->SetReWriteSpeed(14);
    vm_->SetNewVersion(QStringLiteral("1.2"));
    NavigationManager::TxtRewriteView().Editor()->SetOriginalText(
        QStringLiteral("Artificial intelligence has revolutionized the way we write.\n\nIt is important to note that "
                       "the results may vary."));
    for (auto [variant, name] : {std::pair{UiKit::ThemeVariant::Light, "light"}, std::pair{UiKit::ThemeVariant::Dark, "dark"}}) {
        UiKit::ThemeManager::Instance().SetCurrent(variant);
        QTest::qWait(50);
        const QImage shot = window_->grab().toImage();
        const QString path = tq::test::BinaryDir() + QStringLiteral("/screenshots/main-window-%1.png").arg(name);
        // QImage::save does not create folders, so the path has to exist first.
        QDir().mkpath(QFileInfo(path).path());
        ASSERT_TRUE(shot.save(path));
        // The result of this second copy is not checked, so a system without a writable /tmp does
        // not fail the test.
        shot.save(QStringLiteral("/tmp/tq-main-window-%1.png").arg(name));
        EXPECT_GT(DistinctColours(shot), 20) << name;

        // The notices flyout under the bell.
        auto* bell = qobject_cast<UiKit::IconButton*>(window_->NoticesBell()->Content());
        bell->click();
        // The list sits in a top-level window of its own, so this grab shows the flyout alone.
        QWidget* flyout = window_->NoticesList()->window();
        // The flyout may open only after events have been handled, and grabbing it earlier could
        // catch it unfinished.
        ASSERT_TRUE(tq::test::WaitUntil([&] { return flyout->isVisible(); }));
        const QImage notices = flyout->grab().toImage();
        ASSERT_TRUE(notices.save(QFileInfo(path).path() + QStringLiteral("/notices-%1.png").arg(name)));
        notices.save(QStringLiteral("/tmp/tq-notices-%1.png").arg(name));
        EXPECT_GT(DistinctColours(notices), 10) << name;
        // Closed before the next theme, so that the click there opens it again in the new colours.
        flyout->hide();
    }
    UiKit::ThemeManager::Instance().SetCurrent(UiKit::ThemeVariant::Light);
    // The text belongs to the shared view and is cleared like the theme is reset.
    NavigationManager::TxtRewriteView().Editor()->SetOriginalText({});
}
