#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>

#include "UiKit/Controls/GroupBox.h"
#include "UiKit/Controls/HyperlinkButton.h"
#include "UiKit/Controls/IconButton.h"
#include "UiKit/Controls/ItemsView.h"
#include "UiKit/Controls/ProgressRing.h"
#include "UiKit/Controls/LottiePlayer.h"
#include "UiKit/Controls/Marquee.h"
#include "UiKit/Controls/MessageBox.h"
#include "UiKit/Controls/Rating.h"
#include "UiKit/Controls/SelectableTextBlock.h"
#include "UiKit/Controls/SplashWindow.h"
#include "UiKit/Controls/ThemeToggleButton.h"
#include "UiKit/Controls/Window.h"
#include "UiKit/DesktopLifetime.h"
#include "UiKit/ThemeVariant.h"
#include "support/Await.h"

using namespace TessalineQuillmere::UiKit;
using tq::test::WaitUntil;

namespace {

// Starts a box and records its result when it closes.
struct Pending {
    // Empty while the box is open, which keeps "not closed yet" apart from a box that closed with
    // the result None.
    std::optional<MessageBoxResult> result;
};

// The task is moved into the coroutine's own frame, so it outlives the call. The callers drop the
// returned task: a QCoro coroutine starts at once and keeps running without it. The record is
// reached by pointer, so it must live until the box has closed.
QCoro::Task<> Track(QCoro::Task<MessageBoxResult> box, Pending* pending) { pending->result = co_await std::move(box); }

// Returns the card of the first visible dialog, or null when there is none. Visibility matters
// because a closed dialog can remain among the top-level widgets until it is deleted.
MessageBoxCard* OpenWindowCard() {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QDialog*>(top); dialog && dialog->isVisible())
            if (auto* card = dialog->findChild<MessageBoxCard*>())
                return card;
    }
    return nullptr;
}

}  // namespace

TEST(MessageBox, WindowBoxShowsItsTextsAndCompletesWhenClosed) {
    Pending ok, closed;
    Track(MessageBox::ShowAsync("Failed to load the model.", "Error", MessageBoxIcon::Error), &ok);
    // The card is looked up without waiting, so ShowAsync has to open its window before it first
    // suspends.
    MessageBoxCard* card = OpenWindowCard();
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->Title(), "Error");
    EXPECT_EQ(card->Text(), "Failed to load the model.");
    EXPECT_EQ(card->Icon(), MessageBoxIcon::Error);
    EXPECT_FALSE(ok.result);
    card->OkButton()->click();
    // The click only closes the box; the coroutine that stores the result may resume later from
    // the event loop.
    EXPECT_TRUE(WaitUntil([&] { return ok.result.has_value(); }));
    EXPECT_EQ(*ok.result, MessageBoxResult::OK);
    EXPECT_TRUE(WaitUntil([] { return OpenWindowCard() == nullptr; }));

    Track(MessageBox::ShowAsync("text", "title"), &closed);
    ASSERT_NE(OpenWindowCard(), nullptr);
    // Closing without pressing OK must still complete the task, with None as its result.
    OpenWindowCard()->window()->close();  // the window's own close button
    EXPECT_TRUE(WaitUntil([&] { return closed.result.has_value(); }));
    EXPECT_EQ(*closed.result, MessageBoxResult::None);
}

TEST(MessageBox, OverlayCoversItsHostUntilClosed) {
    QWidget host;
    host.resize(600, 400);
    host.show();
    Pending ok, escaped;
    Track(OverlayMessageBox::ShowAsync("The service is temporarily unavailable.", "Failed", MessageBoxIcon::Warning,
                                       MessageBoxButton::OK, &host),
          &ok);
    auto cards = host.findChildren<MessageBoxCard*>();
    ASSERT_EQ(cards.size(), 1);
    QWidget* layer = cards.first()->parentWidget();
    EXPECT_EQ(layer->geometry(), host.rect());
    host.resize(700, 500);
    EXPECT_EQ(layer->geometry(), host.rect());
    EXPECT_EQ(cards.first()->Title(), "Failed");
    cards.first()->OkButton()->click();
    EXPECT_TRUE(WaitUntil([&] { return ok.result.has_value(); }));
    EXPECT_EQ(*ok.result, MessageBoxResult::OK);
    EXPECT_TRUE(WaitUntil([&] { return host.findChildren<MessageBoxCard*>().isEmpty(); }));

    Track(OverlayMessageBox::ShowAsync("second", "t", MessageBoxIcon::Error, MessageBoxButton::OK, &host), &escaped);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(host.findChild<MessageBoxCard*>(), &escape);
    EXPECT_TRUE(WaitUntil([&] { return escaped.result.has_value(); }));
    EXPECT_EQ(*escaped.result, MessageBoxResult::None);

    // With the keyboard in the text, to select from it, Enter still answers the box.
    Pending entered;
    Track(OverlayMessageBox::ShowAsync("third", "t", MessageBoxIcon::Error, MessageBoxButton::OK, &host), &entered);
    SelectableTextBlock* text = host.findChild<MessageBoxCard*>()->TextView();
    QTest::keyClick(text, Qt::Key_Return);
    EXPECT_TRUE(WaitUntil([&] { return entered.result.has_value(); }));
    EXPECT_EQ(entered.result, MessageBoxResult::OK);
}

TEST(MessageBox, OverlayWithoutAnyWindowOpensAsAWindow) {
    // No host is passed below, and clearing the main window removes the other candidate, so the
    // box has to open as a window of its own.
    DesktopLifetime::SetMainWindow(nullptr);
    Pending pending;
    Track(OverlayMessageBox::ShowAsync("no window", "t"), &pending);
    MessageBoxCard* card = OpenWindowCard();
    ASSERT_NE(card, nullptr);
    card->OkButton()->click();
    EXPECT_TRUE(WaitUntil([&] { return pending.result.has_value(); }));
}

namespace {

// A data context that counts its closes and notes whether anyone was still subscribed to
// RequestClose at that moment.
class Context : public DialogContext {
public:
    int closes = 0;
    // Starts as true so that the later check passes only if Close really ran and found no
    // handlers.
    bool listenedAtClose = true;
    void Close() override {
        ++closes;
        listenedAtClose = RequestClose.HasHandlers();
    }
};

class Splash : public SplashWindow {
public:
    QWidget* next = nullptr;
    bool splashVisibleWhenCreated = false;

protected:
    // Records that the splash is still on screen when its successor is made, so there is no gap
    // without a window. The new window deletes itself on closing, so the test does not have to.
    QCoro::Task<QWidget*> CreateNextWindow() override {
        splashVisibleWhenCreated = isVisible();
        next = new QWidget;
        next->setAttribute(Qt::WA_DeleteOnClose);
        co_return next;
    }
};

}  // namespace

TEST(SplashWindow, CloseRequestHandsOverToTheNextWindow) {
    Context context;
    Splash splash;
    splash.SetDataContext(&context);
    splash.resize(400, 350);
    splash.show();
    // Setting the data context is what subscribes the splash to the close request.
    EXPECT_TRUE(context.RequestClose.HasHandlers());

    context.RequestClose.Raise(QVariant(true));
    // Creating the next window is a coroutine, so the hand-over is polled for. Close is the step
    // waited on, and the checks below rely on the windows having been swapped by then.
    EXPECT_TRUE(WaitUntil([&] { return context.closes == 1; }));
    EXPECT_TRUE(splash.splashVisibleWhenCreated);
    ASSERT_NE(splash.next, nullptr);
    EXPECT_TRUE(splash.next->isVisible());
    EXPECT_FALSE(splash.isVisible());
    EXPECT_EQ(DesktopLifetime::MainWindow(), splash.next);
    EXPECT_FALSE(context.listenedAtClose);  // unsubscribed before Close
    splash.next->close();
}

TEST(Window, ContentExtendsUnderTheTitleBarWithRightContentAtTheTop) {
    Window window;
    window.resize(800, 500);
    auto* content = new QWidget;
    auto* right = new QLabel("right");
    right->setFixedSize(120, 30);
    window.SetContent(content);
    window.SetRightContent(right);
    window.show();
    // The content fills the whole window, including the area under the title bar.
    EXPECT_EQ(content->geometry(), window.rect());
    const QPoint rightInWindow = right->mapTo(&window, QPoint(0, 0));
    // Adding 1 makes the strict comparison mean "at most": the label's lower edge may touch the
    // end of the title bar but not pass it.
    EXPECT_LT(rightInWindow.y() + right->height(), window.TitleBarHeight() + 1);
    EXPECT_GT(rightInWindow.x(), window.width() / 2);
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
}

TEST(Rating, KeepsItsRangeShowsHalvesAndOnlyTakesClicksWhenEnabled) {
    Rating rating;
    rating.SetAllowHalf(true);
    // Values are limited to 0 to 5, so 7 is stored as 5 and -1 as 0.
    rating.SetValue(7);
    EXPECT_EQ(rating.Value(), 5);
    rating.SetValue(-1);
    EXPECT_EQ(rating.Value(), 0);
    // Only the displayed value is rounded: 3.3 shows as 3.5 with halves and as 3 without them. The
    // stored value stays 3.3, which the disabled click below confirms.
    rating.SetValue(3.3);
    EXPECT_EQ(rating.DisplayedValue(), 3.5);
    rating.SetAllowHalf(false);
    EXPECT_EQ(rating.DisplayedValue(), 3);

    rating.SetAllowHalf(true);
    // The preferred size gives the stars their natural positions, so that x = 3 falls on the first
    // one.
    rating.resize(rating.sizeHint());
    rating.setEnabled(false);
    QTest::mouseClick(&rating, Qt::LeftButton, {}, QPoint(3, rating.height() / 2));
    EXPECT_DOUBLE_EQ(rating.Value(), 3.3);
    rating.setEnabled(true);
    QTest::mouseClick(&rating, Qt::LeftButton, {}, QPoint(3, rating.height() / 2));  // left half of star 1
    EXPECT_EQ(rating.Value(), 0.5);
}

TEST(LottiePlayer, PlaysTheSplashAnimationsInALoop) {
    for (const char* name : {"defaultloading", "loading", "downloading"}) {
        LottiePlayer player;
        ASSERT_TRUE(player.SetSource(QStringLiteral(":/Assets/%1.json").arg(name))) << name;
        EXPECT_GT(player.TotalFrames(), 10);
        player.resize(120, 120);
        player.show();
        EXPECT_TRUE(player.IsPlaying());
        // Every fourth pixel in both directions is sampled, about 900 points for 120 by 120
        // pixels, and those that are not fully transparent are counted. An animation that loads
        // but draws nothing fails here.
        const QImage frame = player.grab().toImage();
        int painted = 0;
        for (int y = 0; y < frame.height(); y += 4)
            for (int x = 0; x < frame.width(); x += 4)
                painted += qAlpha(frame.pixel(x, y)) > 0;
        EXPECT_GT(painted, 10) << name;
        if (QByteArray(name) == "downloading") {  // the shortest: past its last frame it starts again
            const int total = player.TotalFrames();
            // Seeing a frame in the second half and later one in the first quarter proves that
            // playback wrapped round. The limit is 5 seconds for each wait.
            EXPECT_TRUE(WaitUntil([&] { return player.CurrentFrame() > total / 2; }, 5000));
            EXPECT_TRUE(WaitUntil([&] { return player.CurrentFrame() < total / 4; }, 5000));
            EXPECT_TRUE(player.IsPlaying());
        }
    }
    LottiePlayer broken;
    EXPECT_FALSE(broken.SetSource(":/Assets/missing.json"));
    EXPECT_FALSE(broken.IsLoaded());
}

// QDesktopServices calls its handler by slot name through the meta-object system, so this needs
// Q_OBJECT, a real slot and the moc include at the end.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void Open(const QUrl& url) { opened << url; }
};

TEST(HyperlinkButton, OpensItsAddressInTheBrowser) {
    UrlCatcher catcher;
    // The handler applies to the whole process, so it is removed right after the click. While it
    // is set, no browser opens.
    QDesktopServices::setUrlHandler("https", &catcher, "Open");
    HyperlinkButton link("New", QUrl("https://example.invalid/changelog.html"));
    link.click();
    QDesktopServices::unsetUrlHandler("https");
    EXPECT_EQ(catcher.opened, QList<QUrl>{QUrl("https://example.invalid/changelog.html")});
}

TEST(ThemeToggleButton, SwitchesTheApplicationVariant) {
    auto& themes = ThemeManager::Instance();
    // The theme manager is a shared instance, so an earlier test may have left another variant
    // behind.
    themes.SetCurrent(ThemeVariant::Light);
    ThemeToggleButton toggle;
    toggle.click();
    EXPECT_EQ(themes.Current(), ThemeVariant::Dark);
    toggle.click();
    EXPECT_EQ(themes.Current(), ThemeVariant::Light);
}

TEST(ItemsView, FollowsEveryChangeOfItsCollection) {
    ObservableCollection<QString> notices;
    notices.Add("first");
    ItemsView view;
    // The factory makes one label for each item, which is why the cast to QLabel below is valid.
    view.SetItems<QString>(&notices, [](const QString& text) { return new QLabel(text); });
    auto texts = [&] {
        QStringList shown;
        for (int i = 0; i < view.ItemCount(); ++i)
            shown << static_cast<QLabel*>(view.ItemWidget(i))->text();
        return shown;
    };
    EXPECT_EQ(texts(), QStringList{"first"});
    notices.Add("third");
    // Inserting in the middle shows that the view respects the index and does not merely append.
    notices.Insert(1, "second");
    EXPECT_EQ(texts(), (QStringList{"first", "second", "third"}));
    notices.RemoveAt(0);
    EXPECT_EQ(texts(), (QStringList{"second", "third"}));
    // Replaces two items by four in one step, so the view has to drop the old widgets and build
    // new ones.
    notices.Reset({"a", "b", "c", "d"});
    EXPECT_EQ(texts(), (QStringList{"a", "b", "c", "d"}));
    notices.Clear();
    EXPECT_EQ(view.ItemCount(), 0);
}

TEST(ProgressRing, ShowsTheFractionOfItsRangeAsAWholePercentage) {
    ProgressRing ring;
    ring.SetRange(0, 1);
    const struct {
        double value;
        const char* text;
    } cases[] = {{0, "0%"}, {0.5, "50%"}, {0.666, "67%"}, {1, "100%"}, {1.4, "100%"}, {-1, "0%"}, {std::nan(""), "0%"}};
    for (const auto& c : cases) {
        ring.SetValue(c.value);
        EXPECT_EQ(ring.ProgressText(), c.text) << c.value;
    }
}

TEST(GroupBox, KeepsHeaderSpacingBetweenHeaderAndContent) {
    GroupBox box;
    box.SetBorderThickness({8, 8, 24, 24});
    box.SetCornerRadius(12);
    box.SetHeaderSpacing(22);
    auto* header = new QLabel("Rewrite Settings");
    auto* content = new QWidget;
    content->setMinimumHeight(50);
    box.SetHeader(header);
    box.SetContent(content);
    box.resize(300, 200);
    box.show();
    // QRect::bottom() is the last row inside the rectangle, hence the extra 1. A header ending on
    // row 29 and content starting on row 52 leave 52 - 29 - 1 = 22 rows between them.
    EXPECT_EQ(content->geometry().top() - header->geometry().bottom() - 1, 22);
    EXPECT_GE(header->geometry().top(), 8);          // inside the top border
    EXPECT_LE(content->geometry().bottom(), 200 - 24);  // inside the bottom border
}

TEST(IconButton, FlyoutOpensBelowTheButton) {
    QWidget window;
    auto* button = new IconButton({}, "SemiIconBell", &window);
    auto* list = new QLabel("notices");
    button->SetFlyout(list);
    window.resize(300, 200);
    window.show();
    button->click();
    // The flyout must be open before its window is measured, so a failure here ends the test.
    ASSERT_TRUE(list->isVisible());
    // The offscreen platform shifts top-level windows by its pretend frame of 2 pixels.
    const QPoint below = button->mapToGlobal(QPoint(0, button->height()));
    EXPECT_GE(list->window()->geometry().top(), below.y());
    EXPECT_NEAR(list->window()->geometry().left(), below.x(), 2);
    EXPECT_FALSE(button->icon().isNull());
}

TEST(Marquee, ScrollsRightToLeftOnlyWhileShown) {
    Marquee marquee;
    marquee.SetText("Rewrites AI-drafted text");
    marquee.SetSpeed(600);
    marquee.resize(200, 20);
    marquee.show();
    // Waits until the text starts inside the 200 pixel width, clear of the right edge where a
    // round begins, so that the next reading is taken in mid-run.
    EXPECT_TRUE(WaitUntil([&] { return marquee.Offset() > 0 && marquee.Offset() < 190; }));
    const double before = marquee.Offset();
    QTest::qWait(40);
    EXPECT_LT(marquee.Offset(), before);
    // It comes round again after leaving at the left.
    EXPECT_TRUE(WaitUntil([&] { return marquee.Offset() > before; }));
    marquee.hide();
    // Read after hide(), so equal readings 40 ms apart show that the movement has stopped.
    const double hidden = marquee.Offset();
    QTest::qWait(40);
    EXPECT_EQ(marquee.Offset(), hidden);
}

#include "ControlsTest.moc"
