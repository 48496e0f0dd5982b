/*
 * Measures the real main window on screen, at three window sizes and in two themes, to find text
 * that is cut off, gaps that are wrong and parts that overlap. One window and its view model are
 * shared by the whole suite. A test sets state on the view models, lets Layout and Settle bring
 * the widgets to rest, saves a picture, and then compares geometry or grabbed pixels. Since the
 * window, the view models and the theme outlive a test, state that a test changes has to be put
 * back at its end, or the next one starts from it.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>
#include <QtMath>

#include "Controls/FileUploader/FileUploader.h"
#include "Controls/StreamingDiffEditor/StreamingDiffEditor.h"
#include "MainWindowFixture.h"
#include "NavigationManager.h"
#include "UiKit/Controls/Badge.h"
#include "UiKit/Controls/DualBadge.h"
#include "UiKit/Controls/IconButton.h"
#include "UiKit/Controls/ItemsView.h"
#include "UiKit/Controls/MessageBox.h"
#include "UiKit/Controls/ProgressRing.h"
#include "UiKit/Controls/SelectableTextBlock.h"
#include "UiKit/Controls/ThemeToggleButton.h"
#include "UiKit/Theme/StyleClasses.h"
#include "UiKit/Theme/ThemeColors.h"
#include "UiKit/ThemeVariant.h"
#include "ViewModels/MainWindowViewModel.h"
#include "ViewModels/WordRewriteViewModel.h"
#include "Views/MainWindow.h"
#include "Views/WordRewrite.h"
#include "support/Await.h"
#include "support/DocxFixture.h"
#include "support/TestSupport.h"

using namespace TessalineQuillmere;
using UiKit::ThemeVariant;

namespace {

// The name goes into the failure trace and into the picture's file name, so it must be distinct
// and usable in a path.
struct WindowSize {
    QSize size;
    const char* name;
};
// The start size, the smallest the window allows, and a maximised window on a full-HD screen.
const WindowSize Sizes[] = {{{1040, 680}, "default"}, {{950, 600}, "minimum"}, {{1920, 1080}, "maximised"}};
const std::pair<ThemeVariant, const char*> Themes[] = {{ThemeVariant::Light, "light"}, {ThemeVariant::Dark, "dark"}};

// The main window as the splash opens it, over the registry's view models.
class WindowLayout : public ::testing::Test {
protected:
    // Runs once for the suite. The assertion returns before DataContext is read through a null
    // window.
    static void SetUpTestSuite() {
        window_ = tq::test::OpenMainWindow();
        ASSERT_NE(window_, nullptr);
        vm_ = window_->DataContext();
    }
    // The theme belongs to a singleton shared by the whole process, so suites that run later would
    // otherwise inherit dark.
    static void TearDownTestSuite() { UiKit::ThemeManager::Instance().SetCurrent(ThemeVariant::Light); }

    // Theme and size are both applied before the one Settle, so geometry read after this call
    // reflects the two together.
    static void Layout(QSize size, ThemeVariant theme) {
        UiKit::ThemeManager::Instance().SetCurrent(theme);
        window_->resize(size);
        Settle();
    }
    // One pass is not enough: activating a layout can resize children, whose new heights for their
    // widths post further layout events. The next pass delivers those. The closing wait runs the
    // event loop a little longer for work started by short timers.
    static void Settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            if (window_->layout())
                window_->layout()->activate();
        }
        QTest::qWait(20);
    }
    // Kept under the build tree for a look by eye.
    static void Keep(QWidget* widget, const QString& name) {
        const QString folder = tq::test::BinaryDir() + QStringLiteral("/screenshots");
        QDir().mkpath(folder);
        widget->grab().save(folder + QStringLiteral("/%1.png").arg(name));
    }
    // The ancestor must be a real ancestor of the widget, as mapTo requires. QRect's right and
    // bottom are the last pixel inside: a widget at x 10 that is 20 wide has right 29. That is why
    // gaps and heights worked out from these rectangles carry a 1.
    static QRect In(QWidget* widget, QWidget* ancestor) {
        return QRect(widget->mapTo(ancestor, QPoint(0, 0)), widget->size());
    }

    static inline ViewModels::MainWindowViewModel* vm_ = nullptr;
    static inline Views::MainWindow* window_ = nullptr;
};

// A label shows its whole text when it is as tall as its wrapped text at its width.
bool ShowsAllOf(const QLabel* label) {
    // The text's natural width says nothing about a wrapped label, so its height is compared with
    // what the wrapped lines need at the present width.
    if (label->wordWrap())
        return label->height() >= label->heightForWidth(label->width());
    // A label on one line may be narrower than its text if its tooltip repeats that text in full.
    return label->width() >= label->sizeHint().width() || label->toolTip() == label->text();
}

// Finds the nearest scroll area around the widget. The search starts at the parent, so a scroll
// area passed in is not its own answer. The result is null when there is none, and the callers
// here use it unchecked: they pass widgets that must sit in one.
QScrollArea* ScrollAreaOf(QWidget* widget) {
    for (QWidget* above = widget->parentWidget(); above; above = above->parentWidget())
        if (auto* scroll = qobject_cast<QScrollArea*>(above))
            return scroll;
    return nullptr;
}

// Compares channel by channel, limits included, and ignores alpha. With a tolerance of 40, a red
// of 100 is near 140 but not 141.
bool Near(QColor a, QColor b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Columns at a widget's right edge where it draws more than the page's background: a
// left-aligned caption that reaches its very edge has been cut there.
int InkedColumnsAtTheRightEdge(QWidget* widget, int columns) {
    // The widget must be at least as many pixels wide as the columns asked for. For 2 columns of a
    // 200 pixel image, x runs over 198 and 199.
    const QImage image = widget->grab().toImage();
    const QColor background = UiKit::ThemeColor(u"SemiColorBackground0");
    int inked = 0;
    for (int x = image.width() - columns; x < image.width(); ++x)
        for (int y = 0; y < image.height(); ++y)
            if (!Near(image.pixelColor(x, y), background, 60)) {
                // A column counts once however many of its pixels are inked, so the result lies
                // between 0 and the columns asked for.
                ++inked;
                break;
            }
    return inked;
}

// Pixels of the arc's colour that lie outside the ring's track or outside the part of it,
// from the top clockwise, that the value fills (antialiasing aside).
int ArcPixelsOffTheirPlace(UiKit::ProgressRing* ring, double fraction, int thickness) {
    // The centre and radii come from the widget's size and the pixels from the image, so the two
    // agree at a device pixel ratio of 1.
    const QImage image = ring->grab().toImage();
    const QColor arc = UiKit::ThemeColor(u"SemiColorPrimary");
    const QPointF centre(ring->width() / 2.0, ring->height() / 2.0);
    const double outer = std::min(ring->width(), ring->height()) / 2.0;
    const double inner = outer - thickness;
    int off = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            if (!Near(image.pixelColor(x, y), arc, 40))
                continue;
            // The half pixel moves the measurement to the pixel's middle, in line with a centre
            // that may itself lie between two pixels.
            const double dx = x + 0.5 - centre.x(), dy = y + 0.5 - centre.y();
            const double radius = std::hypot(dx, dy);
            // The swapped arguments put 0 degrees at the top and let the angle grow clockwise, as
            // y grows downwards on screen. A pixel straight to the right (dx 10, dy 0) gives 90;
            // one straight to the left gives -90, which becomes 270 below.
            double angle = qRadiansToDegrees(std::atan2(dx, -dy));
            if (angle < 0)
                angle += 360;
            // Allows 1.5 pixels along the circle, turned into degrees. The nearer the centre, the
            // larger the angle: about 0.86 degrees at radius 100 and 1.72 at radius 50.
            const double slack = qRadiansToDegrees(1.5 / radius);
            const bool onTrack = radius >= inner - 1.5 && radius <= outer + 1.5;
            // The second half accepts soft edge pixels just before the top, where the arc starts.
            // For a fraction of 0.25 the accepted angles run from 360 minus the slack, through 0,
            // to 90 plus the slack.
            const bool filled = angle <= fraction * 360 + slack || angle >= 360 - slack;
            off += !(onTrack && filled);
        }
    return off;
}

// How many options the settings column shows whole at once, scrolled to any one of them.
int OptionsShownAtOnce(const QList<QCheckBox*>& boxes, QScrollArea* scroll) {
    // Nothing is scrolled here. Positions are taken in the content widget's coordinates, which do
    // not depend on the scroll position. Each option in turn is imagined at the top of the view,
    // and the ones after it count while their bottoms still fit. With a view 200 high and options
    // 24 high placed every 30, the sixth ends at 174 and the seventh at 204, so 6 are shown. The
    // boxes must come in order from top to bottom.
    const int viewport = scroll->viewport()->height();
    int most = 0;
    for (int first = 0; first < boxes.size(); ++first) {
        const int top = boxes[first]->mapTo(scroll->widget(), QPoint(0, 0)).y();
        int shown = 0;
        while (first + shown < boxes.size() &&
               boxes[first + shown]->mapTo(scroll->widget(), QPoint(0, boxes[first + shown]->height())).y() - top <= viewport)
            ++shown;
        most = std::max(most, shown);
    }
    return most;
}

}  // namespace

TEST_F(WindowLayout, WordPageKeepsItsColumnsAndShowsEveryText) {
    WordRewrite& page = NavigationManager::WordRewriteView();
    ViewModels::WordRewriteViewModel& vm = NavigationManager::WordRewriteViewModel();
    vm_->TxtOrWordChangedCommand()->Execute();
    const QString folder = tq::test::MakeTempDir("word-page");
    // The long file name is deliberate: it puts the picker's lines and the completion line under
    // pressure at the smallest window size.
    const QString path = folder + QStringLiteral("/Quarterly report on the regional distribution network, final draft.docx");
    tq::test::docx::WriteFile(path, tq::test::docx::ReadFile(tq::test::docx::WriteDocument(tq::test::docx::Document(
                                        "<w:p><w:r><w:t>A long enough paragraph to rewrite.</w:t></w:r></w:p>"))));
    tq::test::Await(page.Uploader()->AcceptFileAsync(QUrl::fromLocalFile(path)));
    // The analysis is waited for separately from the accepted file, so that its end cannot change
    // the page between two measurements.
    ASSERT_TRUE(tq::test::WaitUntil([&] { return !vm.IsAnalyzing(); }));
    // No rewrite runs in this test. The page is given the status text and the flag that go with a
    // finished one.
    const QString completion = QStringLiteral("Rewrite complete: 1 sections processed, saved to ") + folder +
                               QStringLiteral("/Quarterly report on the regional distribution network, final "
                                              "draft_rewritten.docx");

    // Relies on the settings column being the first item in the page's layout.
    QWidget* settings = page.layout()->itemAt(0)->widget();
    QList<QLabel*> headers;  // both boxes' captions and the options' heading
    for (QLabel* label : page.findChildren<QLabel*>())
        if (label->text() == "Rewrite Settings" || label->text().startsWith("Protect the following elements"))
            headers << label;
    for (const WindowSize& size : Sizes)
        for (const auto& [theme, themeName] : Themes) {
            SCOPED_TRACE(QStringLiteral("%1 %2").arg(size.name, themeName).toStdString());
            // The previous round left the flag set. It has to be cleared before Layout so that the
            // rectangle taken below is the one without the completion line.
            vm.SetHasRewrittenFile(false);
            vm.SetCurrentRewriteStatus(QStringLiteral("Parsing complete: 1 sections in total, 1 to rewrite"));
            Layout(size.size, theme);
            const QRect resultBefore = In(page.DiffView(), &page);
            vm.SetCurrentRewriteStatus(completion);
            vm.SetHasRewrittenFile(true);
            Settle();
            Keep(window_, QStringLiteral("wordpage-%1-%2").arg(size.name, themeName));

            // One third and two thirds, and nothing moves when the completion line appears.
            EXPECT_NEAR(settings->width() * 3, page.width(), 3) << settings->width() << " of " << page.width();
            EXPECT_EQ(In(page.DiffView(), &page), resultBefore);

            QLabel* line = page.CompletionLine();
            EXPECT_TRUE(line->isVisible());
            EXPECT_GE(In(line, &page).left(), settings->width());
            EXPECT_LE(In(line, &page).right(), page.width());
            EXPECT_TRUE(ShowsAllOf(line)) << line->width() << " for " << line->sizeHint().width();
            // The line keeps out of the page frame's rounded corners.
            QWidget* frame = window_->findChild<QWidget*>(QStringLiteral("PageHostBox"));
            const QRect lineInFrame = In(line, frame);
            const int r = 12;
            // The whole 12 by 12 square at each corner is kept free, which is stricter than
            // following the curve itself.
            for (const QRect& corner : {QRect(0, 0, r, r), QRect(frame->width() - r, 0, r, r),
                                        QRect(0, frame->height() - r, r, r),
                                        QRect(frame->width() - r, frame->height() - r, r, r)})
                EXPECT_FALSE(lineInFrame.intersects(corner))
                    << "line " << lineInFrame.left() << ".." << lineInFrame.right() << " x " << lineInFrame.top() << ".."
                    << lineInFrame.bottom() << " in a frame of " << frame->width() << "x" << frame->height();

            // The picker's lines lie one under the other, each whole.
            auto* primary = page.Uploader()->findChild<QLabel*>(QStringLiteral("PrimaryText"));
            auto* secondary = page.Uploader()->findChild<QLabel*>(QStringLiteral("SecondaryText"));
            EXPECT_LE(primary->geometry().bottom(), secondary->geometry().top());
            EXPECT_TRUE(ShowsAllOf(primary));
            EXPECT_TRUE(ShowsAllOf(secondary));
            EXPECT_LE(secondary->geometry().bottom(), page.Uploader()->height());

            // Every protection caption is readable: wrapped to the list's width, never cut, not
            // even the last character before a wrap.
            for (QCheckBox* box : page.ProtectionBoxes()) {
                const int viewport = ScrollAreaOf(box)->viewport()->width();
                EXPECT_LE(In(box, ScrollAreaOf(box)->viewport()).right(), viewport) << box->text().toStdString();
                // A caption that wraps is judged by its height at the given width, and one that
                // cannot wrap by its width.
                if (box->hasHeightForWidth())
                    EXPECT_GE(box->height(), box->heightForWidth(box->width())) << box->text().toStdString();
                else
                    EXPECT_GE(box->width(), box->sizeHint().width()) << box->text().toStdString();
                // The sizes can be right while the last letter is still clipped, so the drawn
                // pixels are checked as well.
                EXPECT_EQ(InkedColumnsAtTheRightEdge(box, 2), 0) << box->text().toStdString() << " at " << box->width();
            }

            // Headers with a style class keep their own weight.
            ASSERT_EQ(headers.size(), 3);
            for (QLabel* label : headers)
                EXPECT_EQ(QFontInfo(label->font()).weight(), QFont::DemiBold) << label->text().toStdString();
        }
    vm.SetHasRewrittenFile(false);
    vm_->TxtOrWordChangedCommand()->Execute();
    Layout({1040, 680}, ThemeVariant::Light);
}

// The picker and the heading above the options are fixed; the options get the page's height.
TEST_F(WindowLayout, ProtectionListShowsAtLeastHalfItsOptionsAtOnce) {
    WordRewrite& page = NavigationManager::WordRewriteView();
    vm_->TxtOrWordChangedCommand()->Execute();
    QScrollArea* scroll = ScrollAreaOf(page.ProtectionBoxes().front());
    for (const WindowSize& size : Sizes)
        for (const auto& [theme, themeName] : Themes) {
            SCOPED_TRACE(QStringLiteral("%1 %2").arg(size.name, themeName).toStdString());
            Layout(size.size, theme);
            // Scrolling serves the picture only; the count below does not depend on it.
            scroll->ensureWidgetVisible(page.ProtectionBoxes().back(), 0, 0);
            Settle();
            Keep(window_, QStringLiteral("wordpage-options-%1-%2").arg(size.name, themeName));
            EXPECT_GE(OptionsShownAtOnce(page.ProtectionBoxes(), scroll), 8)
                << "in a view " << scroll->viewport()->height() << " high";
            scroll->ensureWidgetVisible(page.Uploader(), 0, 0);
        }
    vm_->TxtOrWordChangedCommand()->Execute();
    Layout({1040, 680}, ThemeVariant::Light);
}

// Round ends would reach past the start and, on a short arc, draw a dot wider than the arc.
TEST_F(WindowLayout, ProgressRingFillsExactlyItsShareOfTheTrack) {
    WordRewrite& page = NavigationManager::WordRewriteView();
    vm_->TxtOrWordChangedCommand()->Execute();
    const QString path = tq::test::MakeTempDir("ring") + QStringLiteral("/Report.docx");
    tq::test::docx::WriteFile(path, tq::test::docx::ReadFile(tq::test::docx::WriteDocument(tq::test::docx::Document(
                                        "<w:p><w:r><w:t>A long enough paragraph to rewrite.</w:t></w:r></w:p>"))));
    tq::test::Await(page.Uploader()->AcceptFileAsync(QUrl::fromLocalFile(path)));
    for (const WindowSize& size : Sizes)
        for (const auto& [theme, themeName] : Themes) {
            SCOPED_TRACE(QStringLiteral("%1 %2").arg(size.name, themeName).toStdString());
            Layout(size.size, theme);
            // The shares run from 0.004, an arc of 1.44 degrees where an end drawn too wide shows
            // most, to 0.99, where the last 3.6 degrees must stay free.
            for (double fraction : {0.004, 0.01, 0.03, 0.06, 0.25, 0.6, 0.99}) {
                page.Ring()->SetValue(fraction);
                EXPECT_EQ(ArcPixelsOffTheirPlace(page.Ring(), fraction, 20), 0) << fraction;
            }
            page.Ring()->SetValue(0.01);
            page.Ring()->grab().save(tq::test::BinaryDir() +
                                     QStringLiteral("/screenshots/ring-%1-%2.png").arg(size.name, themeName));
        }
    // The page is shared, so the document is taken out again before the next test.
    page.Uploader()->Clear();
    vm_->TxtOrWordChangedCommand()->Execute();
    Layout({1040, 680}, ThemeVariant::Light);
}

// A file that is not a Word document: the picker shows why, whole, and the box says it at once.
TEST_F(WindowLayout, WordPageShowsAFailedAnalysisInThePickerAndTheBox) {
    WordRewrite& page = NavigationManager::WordRewriteView();
    ViewModels::WordRewriteViewModel& vm = NavigationManager::WordRewriteViewModel();
    vm_->TxtOrWordChangedCommand()->Execute();
    const QString notWord = tq::test::MakeTempDir("not-word") + QStringLiteral("/Minutes of the annual meeting.docx");
    tq::test::docx::WriteFile(notWord, "plain text saved with the wrong extension");
    // Looks through the visible top-level windows, so a card is found whichever of them holds it.
    // The list is built anew at each call, because cards come and go between rounds.
    auto openCards = [] {
        QList<UiKit::MessageBoxCard*> cards;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible())
                cards += top->findChildren<UiKit::MessageBoxCard*>();
        return cards;
    };
    for (const WindowSize& size : Sizes)
        for (const auto& [theme, themeName] : Themes) {
            SCOPED_TRACE(QStringLiteral("%1 %2").arg(size.name, themeName).toStdString());
            Layout(size.size, theme);
            tq::test::Await(page.Uploader()->AcceptFileAsync(QUrl::fromLocalFile(notWord)));
            ASSERT_TRUE(tq::test::WaitUntil([&] { return openCards().size() == 1; }));
            Settle();
            Keep(window_, QStringLiteral("wordpage-failed-%1-%2").arg(size.name, themeName));

            // Box and picker are compared with the view model's message, so the test holds them to
            // the same text without fixing its wording.
            const QString message = vm.AnalysisErrorMessage();
            ASSERT_FALSE(message.isEmpty());
            UiKit::MessageBoxCard* card = openCards().front();
            EXPECT_EQ(card->Title(), QStringLiteral("Error"));
            EXPECT_EQ(card->Text(), message);
            EXPECT_EQ(page.Uploader()->CurrentState(), Controls::FileUploader::State::Error);
            EXPECT_FALSE(page.ProgressArea()->isVisible());
            auto* secondary = page.Uploader()->findChild<QLabel*>(QStringLiteral("SecondaryText"));
            EXPECT_TRUE(secondary->text() == message || secondary->toolTip() == message);
            EXPECT_TRUE(ShowsAllOf(secondary));
            EXPECT_LE(secondary->geometry().bottom(), page.Uploader()->height());
            // The box must be gone before the next round, which waits for exactly one open card.
            card->OkButton()->click();
            ASSERT_TRUE(tq::test::WaitUntil([&] { return openCards().isEmpty(); }));
        }
    page.Uploader()->Clear();
    vm_->TxtOrWordChangedCommand()->Execute();
    Layout({1040, 680}, ThemeVariant::Light);
}

namespace {

// Refills the notices as the view model's own refill does, notifications included.
void ServeNoticesToTheWindow(ViewModels::MainWindowViewModel* vm, QList<Models::AnnouncementInfo> notices) {
    // The list is replaced before the two signals go out, so whoever reads the badge text or the
    // flag in response finds the new notices.
    vm->Announcements()->Reset(std::move(notices));
    emit vm->PropertyChanged(*ViewModels::MainWindowViewModel::AnnouncementBadgeTextKey().Changed);
    emit vm->PropertyChanged(*ViewModels::MainWindowViewModel::HasAnnouncementsKey().Changed);
}

// Type and date are fixed, so the notices in the cases below differ by title and content alone.
Models::AnnouncementInfo Notice(const QString& title, const QString& content) {
    return Models::AnnouncementInfo({QStringLiteral("system"), title, content, QStringLiteral("2026-12-20")});
}

}  // namespace

TEST_F(WindowLayout, TitleStripShowsWordsPerSecondAndHiddenBadgesLeaveNoGap) {
    auto* toggle = window_->findChild<UiKit::ThemeToggleButton*>();
    auto* separator = window_->findChild<QWidget*>(QStringLiteral("TitleSeparator"));
    // Takes the right-hand widget first and returns the free pixels between the two. If the left
    // one starts at 100 and is 30 wide, its right is 129; with the other starting at 140, the gap
    // is 140 - 129 - 1 = 10.
    auto gapBefore = [&](QWidget* right, QWidget* left) {
        return In(right, window_).left() - In(left, window_).right() - 1;
    };
    // A copy, not a reference: the list in the view model is emptied in each round and refilled
    // from this one.
    const QList<Models::AnnouncementInfo> kept = vm_->Announcements()->Items();
    for (const WindowSize& size : Sizes)
        for (const auto& [theme, themeName] : Themes) {
            SCOPED_TRACE(QStringLiteral("%1 %2").arg(size.name, themeName).toStdString());
            vm_->SetNewVersion(QString());
            ServeNoticesToTheWindow(vm_, {});
            Layout(size.size, theme);
            EXPECT_FALSE(window_->NewVersionBadge()->isVisible());
            EXPECT_FALSE(window_->NoticesBell()->isVisible());
            EXPECT_EQ(gapBefore(separator, toggle), 10);

            // Shown, each badge brings its own right margin; the strip's spacing stays 10.
            vm_->SetNewVersion(QStringLiteral("1.2"));
            ServeNoticesToTheWindow(vm_, kept);
            Settle();
            EXPECT_EQ(gapBefore(window_->NewVersionBadge(), toggle), 10);
            EXPECT_EQ(gapBefore(window_->NoticesBell(), window_->NewVersionBadge()), 10);
            EXPECT_EQ(gapBefore(separator, window_->NoticesBell()), 10);

            // The speed badge writes its unit as given: it differs from one that says "WORDS/S".
            UiKit::DualBadge shouted;
            UiKit::SetStyleClasses(&shouted, {QStringLiteral("ForTheBadge")});
            // Images of different sizes are never equal, so without the same size the comparison
            // below would pass whatever the badges say.
            shouted.setFixedSize(window_->SpeedBadge()->size());
            shouted.SetCornerRadius(5);
            shouted.SetIcon(QStringLiteral("SemiIconBolt"), QStringLiteral("SemiRed4"));
            shouted.SetHeader(window_->SpeedBadge()->Header());
            shouted.SetContent(QStringLiteral("WORDS/S"));
            EXPECT_NE(window_->SpeedBadge()->grab().toImage(), shouted.grab().toImage());
            Keep(window_, QStringLiteral("title-strip-%1-%2").arg(size.name, themeName));
        }
    vm_->SetNewVersion(QString());
}

// The flyout's list is 320 wide, each notice as tall as its wrapped text; the list grows
// with its notices up to 360 and scrolls beyond.
TEST_F(WindowLayout, NoticesListGrowsWithItsNoticesAndScrollsBeyond360) {
    const QString longText = QStringLiteral(
        "The rewriting service will be unavailable on Saturday between 22:00 and 23:30 while the servers move to a "
        "new data centre; documents already open keep working and nothing needs to be done on your side.");
    const struct {
        const char* name;
        QList<Models::AnnouncementInfo> notices;
        bool scrolls;
    } cases[] = {
        {"three-short", {Notice("One", "Short."), Notice("Two", "Short."), Notice("Three", "Short.")}, false},
        {"wrapped", {Notice(QStringLiteral("A title long enough to need a second line in the list"), longText)}, false},
        {"many", QList<Models::AnnouncementInfo>(8, Notice(QStringLiteral("Maintenance"), longText)), true},
    };
    const QList<Models::AnnouncementInfo> kept = vm_->Announcements()->Items();
    UiKit::ItemsView* list = window_->NoticesList();
    // The badge only wraps the bell; the button to click is its content.
    auto* bell = qobject_cast<UiKit::IconButton*>(window_->NoticesBell()->Content());
    for (const auto& [theme, themeName] : Themes)
        for (const auto& c : cases) {
            SCOPED_TRACE(QStringLiteral("%1 %2").arg(c.name, themeName).toStdString());
            ServeNoticesToTheWindow(vm_, c.notices);
            Layout({1040, 680}, theme);
            bell->click();
            // The list lives in the flyout's own window, so that window is the one to wait for,
            // picture and hide.
            QWidget* flyout = list->window();
            ASSERT_TRUE(tq::test::WaitUntil([&] { return flyout->isVisible(); }));
            Settle();
            Keep(flyout, QStringLiteral("notices-%1-%2").arg(c.name, themeName));

            EXPECT_EQ(list->width(), 320);
            int itemsHeight = 0;
            for (int i = 0; i < list->ItemCount(); ++i) {
                QWidget* item = list->ItemWidget(i);
                EXPECT_GE(item->height(), item->heightForWidth(item->width())) << i;
                for (QLabel* label : item->findChildren<QLabel*>())
                    EXPECT_TRUE(ShowsAllOf(label)) << label->text().toStdString();
                // Overwritten for each item, so it ends as the bottom of the last one, which is
                // the height of the whole list. A last item at 120 that is 40 high has bottom 159
                // and gives 160.
                itemsHeight = In(item, list->widget()).bottom() + 1;
            }
            EXPECT_EQ(list->verticalScrollBar()->maximum() > 0, c.scrolls);
            EXPECT_EQ(list->height(), c.scrolls ? 360 : itemsHeight);
            // A flyout left open would satisfy the next round's wait for visibility at once,
            // before its notices are shown.
            flyout->hide();
        }
    ServeNoticesToTheWindow(vm_, kept);
}

// With every badge of the strip shown, the strip still ends where the title area does.
TEST_F(WindowLayout, TitleStripNeverCoversTheVersionBadge) {
    // The speed badge is a DualBadge too, so the version badge is told apart by its header.
    UiKit::DualBadge* version = nullptr;
    for (auto* badge : window_->findChildren<UiKit::DualBadge*>())
        if (badge->Header() == QStringLiteral("V"))
            version = badge;
    ASSERT_NE(version, nullptr);
    auto* toggle = window_->findChild<UiKit::ThemeToggleButton*>();
    vm_->SetNewVersion(QStringLiteral("1.2"));
    vm_->SetReWriteSpeed(86);
    for (const WindowSize& size : Sizes)
        for (const auto& [theme, themeName] : Themes) {
            SCOPED_TRACE(QStringLiteral("%1 %2").arg(size.name, themeName).toStdString());
            Layout(size.size, theme);
            // The bell shows only with notices. They are those the view model already holds, which
            // is why tests that replace them must put them back.
            ASSERT_TRUE(window_->NewVersionBadge()->isVisible() && window_->NoticesBell()->isVisible());
            Keep(window_, QStringLiteral("title-strip-all-badges-%1-%2").arg(size.name, themeName));
            const QRect badge = In(version, window_);
            const QRect card = In(window_->PerformanceCard(), window_);
            EXPECT_GE(card.left() - badge.right() - 1, 10) << "badge ends at " << badge.right() << ", card starts at "
                                                           << card.left();
            // Each part of the strip is as wide as it needs; only the speed badge gives up its
            // spare width, and only where the window is narrow.
            for (QWidget* part : {window_->PerformanceCard(), static_cast<QWidget*>(window_->SpeedBadge()),
                                  static_cast<QWidget*>(toggle), static_cast<QWidget*>(window_->NewVersionBadge()),
                                  static_cast<QWidget*>(window_->NoticesBell())})
                EXPECT_GE(part->width(), part->minimumSizeHint().width()) << part->metaObject()->className();
            // Leaves out the minimum size, 950 wide, where the speed badge may shrink; 1040 and
            // 1920 are checked.
            if (size.size.width() >= 1040)
                EXPECT_EQ(window_->SpeedBadge()->width(), 140);
        }
    vm_->SetNewVersion(QString());
    vm_->SetReWriteSpeed(0);
}

namespace {
// Runs alongside the test and sets the flag once the box has its answer. The task is taken by
// value so that it lives in the coroutine's own frame. The caller drops the returned task, and a
// QCoro coroutine carries on without it, so the flag must stay alive until the box closes.
QCoro::Task<> CloseLater(QCoro::Task<UiKit::MessageBoxResult> box, bool* closed) {
    co_await std::move(box);
    *closed = true;
}
}  // namespace

// A locked file's path has no spaces to wrap at; the box still names the whole file.
TEST_F(WindowLayout, FileInUseBoxNamesTheWholeLockedFile) {
    const QString target = QStringLiteral(
        "/home/alexandra.konstantinidou/Documents/Regional-Distribution-Network/"
        "Quarterly_report_on_the_regional_distribution_network_final_draft_Tessaline-Quillmere-Rewritten.docx");
    const QString message =
        QStringLiteral("The rewritten target Word file is open or in use. Please close it before rewriting: ") + target;
    for (const WindowSize& size : Sizes)
        for (const auto& [theme, themeName] : Themes) {
            SCOPED_TRACE(QStringLiteral("%1 %2").arg(size.name, themeName).toStdString());
            Layout(size.size, theme);
            bool closed = false;
            CloseLater(UiKit::OverlayMessageBox::ShowAsync(message, QStringLiteral("File In Use"),
                                                           UiKit::MessageBoxIcon::Error, UiKit::MessageBoxButton::OK,
                                                           window_),
                       &closed);
            Settle();
            // This box is laid over the main window, so its card is looked for among the window's
            // children.
            auto* card = window_->findChild<UiKit::MessageBoxCard*>();
            ASSERT_NE(card, nullptr);
            Keep(window_, QStringLiteral("file-in-use-%1-%2").arg(size.name, themeName));

            UiKit::SelectableTextBlock* text = card->TextView();
            EXPECT_EQ(text->Text(), message);
            // No laid-out line is wider than the box's text, and the text is as tall as its lines.
            EXPECT_LE(text->document()->idealWidth(), text->viewport()->width());
            EXPECT_GE(text->height(), text->heightForWidth(text->width()));
            EXPECT_TRUE(window_->rect().contains(In(card, window_)));
            // The path can be copied as it is.
            text->selectAll();
            // selectedText gives paragraph breaks as a special character, so any break or filler
            // put into the path to make it wrap would make this differ.
            EXPECT_EQ(text->textCursor().selectedText(), message);

            // Waiting here keeps the flag in scope until the coroutine has written to it, and lets
            // the box finish before the next round opens another.
            card->OkButton()->click();
            ASSERT_TRUE(tq::test::WaitUntil([&] { return closed; }));
        }
}
