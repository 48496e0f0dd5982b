/*
 * Checks the layout of the text page in a real main window: how the two panes share the width,
 * whether the headers fit, and where the floating toolbar stands. One window serves the whole
 * suite, so size, theme, text and splitter position pass from one test to the next, and the tests
 * put back much of what they change. Most checks run for each window size in both themes and map
 * the widgets into one coordinate system before comparing them. Some also save screenshots, which
 * no assertion looks at.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFontInfo>
#include <QPushButton>
#include <QSplitter>
#include <QTest>

#include "Controls/AIDiffEditor/AIDiffEditor.h"
#include "Controls/AIDiffEditor/FloatingToolbar.h"
#include "NavigationManager.h"
#include "TextEditor/TextEditorWidget.h"
#include "UiKit/Controls/ElidedLabel.h"
#include "UiKit/Theme/ApplicationTheme.h"
#include "UiKit/ThemeVariant.h"
#include "ViewModels/MainWindowViewModel.h"
#include "Views/MainWindow.h"
#include "Views/TxtRewrite.h"
#include "support/TestSupport.h"

using namespace TessalineQuillmere;

namespace {

// The name goes into failure messages and screenshot file names, so it should be unique and fit
// for a file name.
struct WindowSize {
    const char* name;
    QSize size;
};

// The order matters: tests pick entries by index, with 0 as the default size, 1 as the minimum and
// 2 as the maximised one.
const WindowSize kSizes[] = {
    {"default", {1040, 680}},
    {"minimum", {950, 600}},
    {"maximised", {1920, 1080}},
};

const std::pair<UiKit::ThemeVariant, const char*> kThemes[] = {
    {UiKit::ThemeVariant::Light, "light"},
    {UiKit::ThemeVariant::Dark, "dark"},
};

// The text page inside the main window, as the user sees it.
class TextPageLayout : public ::testing::Test {
protected:
    // Runs once before the first test. The theme is installed before the window is built, and the
    // events are handled so that the first layout is done when a test begins to measure.
    static void SetUpTestSuite() {
        qputenv("TQ_SITE_URL", "https://127.0.0.1:9");  // notices fail fast, offline
        UiKit::InstallApplicationTheme(*qApp);
        window_ = new Views::MainWindow(&NavigationManager::MainWindowViewModel());
        window_->show();
        QCoreApplication::processEvents();
    }
    static void TearDownTestSuite() {
        delete window_;
        // The theme manager is a single shared instance that outlives this suite, so the light
        // theme is put back for whatever runs next.
        UiKit::ThemeManager::Instance().SetCurrent(UiKit::ThemeVariant::Light);
    }

    // Fetched through the navigation manager on each call, so the tests work on the page's own
    // editor and keep no pointer to it.
    static Controls::AIDiffEditor& Editor() { return *NavigationManager::TxtRewriteView().Editor(); }
    static QSplitter& Splitter() { return *Editor().findChild<QSplitter*>(QStringLiteral("PaneSplitter")); }
    static std::pair<int, int> PaneWidths() { return {Splitter().widget(0)->width(), Splitter().widget(1)->width()}; }
    // The events are handled before returning because layouts react to a resize through the event
    // queue; widths read earlier could still be the old ones.
    static void ResizeTo(QSize size) {
        window_->resize(size);
        QCoreApplication::processEvents();
    }
    // Drags the bar between the panes by dx pixels, as the mouse does.
    static void DragSplitter(int dx) {
        // Qt numbers a splitter's handles by the widget to their right, and handle 0 is always
        // hidden, so the bar between the two panes is handle 1.
        QWidget* handle = Splitter().handle(1);
        const QPoint grip(handle->width() / 2, handle->height() / 2);
        QTest::mousePress(handle, Qt::LeftButton, {}, grip);
        QTest::mouseMove(handle, grip + QPoint(dx / 2, 0));
        QTest::mouseMove(handle, grip + QPoint(dx, 0));
        QTest::mouseRelease(handle, Qt::LeftButton, {}, grip + QPoint(dx, 0));
        QCoreApplication::processEvents();
    }
    // Creates the folder when it is missing and replaces an earlier picture of the same name. The
    // result of saving is not checked, so a failed write does not fail a test.
    static void SaveShot(const QString& name) {
        const QString folder = tq::test::BinaryDir() + QStringLiteral("/screenshots");
        QDir().mkpath(folder);
        window_->grab().save(folder + QStringLiteral("/text-page-%1.png").arg(name));
    }

    static inline Views::MainWindow* window_ = nullptr;
};

}  // namespace

TEST_F(TextPageLayout, PanesShareTheWidthEquallyAtEverySizeAndTheme) {
    Editor().SetOriginalText(QStringLiteral("Artificial intelligence has revolutionized the way we write.\n\n"
                                            "It is important to note that the results may vary."));
    // A rewritten first line and the deletions shown, so the shots show every kind of mark.
    Editor().RightEditor().Replace(0, 0, QStringLiteral("AI has changed the way we write."));
    Editor().findChild<QPushButton*>(QStringLiteral("ShowChangesButton"))->click();
    for (const auto& [variant, theme] : kThemes) {
        UiKit::ThemeManager::Instance().SetCurrent(variant);
        for (const WindowSize& size : kSizes) {
            ResizeTo(size.size);
            const auto [left, right] = PaneWidths();
            const QString where = QStringLiteral("%1 %2").arg(QString::fromLatin1(size.name), QString::fromLatin1(theme));
            // One pixel of difference is allowed because an odd width cannot be halved: 801 pixels
            // give 400 and 401.
            EXPECT_LE(std::abs(left - right), 1) << qPrintable(where) << ": " << left << " : " << right;
            // The panes and the bar must fill the splitter exactly, with no gap or overlap.
            EXPECT_EQ(left + right + Splitter().handleWidth(), Splitter().width()) << qPrintable(where);
            // The toolbar floats 20 in from the right pane's left edge, whatever the width.
            auto* toolbar = Editor().findChild<Controls::FloatingToolbar*>();
            ASSERT_TRUE(toolbar->isVisible()) << qPrintable(where);
            // Both points are mapped into the editor, since the toolbar's border and the right
            // pane have different parents and their own coordinates cannot be compared.
            EXPECT_EQ(toolbar->parentWidget()->mapTo(&Editor(), toolbar->BorderTopLeft()).x(),
                      Editor().RightEditor().mapTo(&Editor(), QPoint(20, 0)).x()) << qPrintable(where);
            SaveShot(QStringLiteral("%1-%2").arg(QString::fromLatin1(size.name), QString::fromLatin1(theme)));
        }
    }
    UiKit::ThemeManager::Instance().SetCurrent(UiKit::ThemeVariant::Light);
    Editor().SetOriginalText({});
}

// Thousands of words make the counts long; the header buttons still show whole beside them,
// the checked "Show deletions" included, and neither text runs under a button.
TEST_F(TextPageLayout, PaneHeadersKeepTheirButtonsWholeBesideLongCounts) {
    // With 4500 words in each pane, the counts are as wide as a long text makes them.
    QString text;
    for (int i = 0; i < 4500; ++i)
        text += QStringLiteral("word ");
    Editor().SetOriginalText(text);
    Editor().RightEditor().Replace(0, 0, text);
    auto* showDeletions = Editor().findChild<QPushButton*>(QStringLiteral("ShowChangesButton"));
    showDeletions->setChecked(true);
    for (const auto& [variant, theme] : kThemes) {
        UiKit::ThemeManager::Instance().SetCurrent(variant);
        for (const WindowSize& size : kSizes) {
            ResizeTo(size.size);
            QCoreApplication::processEvents();
            const QString where = QStringLiteral("%1 %2").arg(QString::fromLatin1(size.name), QString::fromLatin1(theme));
            for (QWidget* header : Editor().findChildren<QWidget*>(QStringLiteral("PaneHeader"))) {
                auto* caption = header->findChild<UiKit::ElidedLabel*>(QStringLiteral("PaneCaption"));
                // The count has no object name to search for, so it is recognised by the start of
                // its text. Changing the "Words: " wording makes the assertion below fail.
                UiKit::ElidedLabel* count = nullptr;
                for (auto* label : header->findChildren<UiKit::ElidedLabel*>())
                    if (label->text().startsWith(QStringLiteral("Words: ")))
                        count = label;
                ASSERT_TRUE(caption && count) << qPrintable(where);
                // ShownText differs from text when the label had to shorten what it draws, so
                // equal strings mean that nothing was cut off.
                EXPECT_EQ(count->ShownText(), count->text()) << qPrintable(where);
                EXPECT_EQ(caption->ShownText(), caption->text()) << qPrintable(where);
                const QRect captionRect(caption->mapTo(header, QPoint(0, 0)), caption->size());
                const QRect countRect(count->mapTo(header, QPoint(0, 0)), count->size());
                EXPECT_FALSE(captionRect.intersects(countRect)) << qPrintable(where);
                for (auto* button : header->findChildren<QPushButton*>()) {
                    EXPECT_GE(button->width(), button->sizeHint().width())
                        << qPrintable(where) << " " << qPrintable(button->text());
                    const QRect buttonRect(button->mapTo(header, QPoint(0, 0)), button->size());
                    // The right edge of a QRect is its last pixel, so a strictly greater left edge
                    // means that the button shares no column with either text.
                    EXPECT_GT(buttonRect.left(), std::max(captionRect.right(), countRect.right()))
                        << qPrintable(where) << " " << qPrintable(button->text());
                    EXPECT_LE(buttonRect.right(), header->width()) << qPrintable(where);
                }
            }
            // The headers alone: the floating toolbar lies over the right one on the first line.
            showDeletions->parentWidget()->parentWidget()->grab().save(
                tq::test::BinaryDir() + QStringLiteral("/screenshots/text-page-right-header-%1-%2.png")
                                            .arg(QString::fromLatin1(size.name), QString::fromLatin1(theme)));
        }
    }
    showDeletions->setChecked(false);
    UiKit::ThemeManager::Instance().SetCurrent(UiKit::ThemeVariant::Light);
    Editor().SetOriginalText({});
    // The window is shared, so the size goes back to the default for the tests that follow.
    ResizeTo(kSizes[0].size);
}

TEST_F(TextPageLayout, TheSplitterMovesTheSharesAndTheyHoldWhenTheWindowResizes) {
    ResizeTo(kSizes[0].size);
    DragSplitter(-150);
    const auto [left, right] = PaneWidths();
    // The bar takes from one pane what it gives to the other, so from equal panes a move of 150
    // parts the widths by 300. The bound of 250 leaves some slack and proves that the drag had an
    // effect before the shares are compared.
    ASSERT_LT(left, right - 250);
    const double share = double(left) / (left + right);

    // Goes to the widest size first, then to the narrowest and back. The shares can hold only
    // while both panes stay above their minimum widths.
    for (const WindowSize& size : {kSizes[2], kSizes[1], kSizes[0]}) {
        ResizeTo(size.size);
        const auto [l, r] = PaneWidths();
        // Widths are whole pixels, so the share cannot be met exactly: with 800 pixels to divide,
        // one pixel is 0.00125 of the whole, and 0.002 lets the width be off by about one and a
        // half.
        EXPECT_NEAR(double(l) / (l + r), share, 0.002) << size.name;
    }

    // Dragging far past a minimum stops there; a wider window then gives the pane its share back.
    DragSplitter(-1000);
    // The left pane stops at 240 and the right one at 340, however far the mouse goes.
    EXPECT_EQ(PaneWidths().first, 240);
    DragSplitter(2000);
    const auto [narrowLeft, narrowRight] = PaneWidths();
    EXPECT_EQ(narrowRight, 340);
    // If the panes shared 900 pixels as 560 and 340, the same shares of 1800 would be 1120 and
    // 680. A pane that kept its pixels would stay at 340 and fail the bound of 600.
    ResizeTo(kSizes[2].size);
    const auto [wideLeft, wideRight] = PaneWidths();
    EXPECT_GT(wideRight, 600) << "the share, not the pixels, carries over";
    EXPECT_NEAR(double(wideLeft) / (wideLeft + wideRight), double(narrowLeft) / (narrowLeft + narrowRight), 0.002);

    // The right pane is the narrower one here, so the distance is negative and the bar goes to the
    // left.
    DragSplitter((wideRight - wideLeft) / 2);  // back to equal shares
    ResizeTo(kSizes[0].size);
}

TEST_F(TextPageLayout, ANarrowEditorKeepsBothMinimumsAndTheShareOfTheOther) {
    // The star rule: a pane whose share falls below its minimum is held there, the other
    // takes the rest; below both minimums the panes keep their minimums.
    Controls::AIDiffEditor editor;
    editor.show();
    auto& splitter = *editor.findChild<QSplitter*>(QStringLiteral("PaneSplitter"));
    struct Case {
        int width;
        int left;
        int right;
    };
    // In each case 8 pixels are left for the bar. At 600 there are 592 to share; half would be
    // 296, below the right pane's minimum of 340, so the right pane is held there and the left
    // gets 252. At 588 the remaining 580 are exactly the two minimums, 240 and 340.
    for (const Case& c : {Case{1008, 500, 500}, Case{688, 340, 340}, Case{600, 252, 340}, Case{588, 240, 340}}) {
        editor.resize(c.width, 400);
        QCoreApplication::processEvents();
        EXPECT_EQ(splitter.widget(0)->width(), c.left) << c.width;
        EXPECT_EQ(splitter.widget(1)->width(), c.right) << c.width;
    }
    // Less than the 588 that both minimums and the bar need, so only the lower limits of the panes
    // are checked.
    editor.resize(400, 300);
    QCoreApplication::processEvents();
    EXPECT_GE(splitter.widget(0)->width(), 240);
    EXPECT_GE(splitter.widget(1)->width(), 340);
}

TEST_F(TextPageLayout, TheEditorsFamilyListEndsInARealMonospaceFont) {
    // None of the named families is installed here: the generic name has to carry the list,
    // for the panes and for anything else that draws with the list alone.
    QFont font;
    font.setFamilies(Editor().EditorFontFamily());
    // QFontInfo describes the font that was really matched, while QFont only repeats what was
    // asked for, so the fixed pitch has to be read from here.
    const QFontInfo resolved(font);
    EXPECT_TRUE(resolved.fixedPitch()) << qPrintable(resolved.family());
    // The pane must end up with the same family as a font built from the list alone.
    EXPECT_EQ(QFontInfo(Editor().RightEditor().EditorFont()).family(), resolved.family());
}

TEST_F(TextPageLayout, TheToolbarStandsAboveItsLineOrBelowItWhereTheHeaderWouldBeCovered) {
    Editor().SetOriginalText(QStringLiteral("Artificial intelligence has revolutionized the way we write, and it is "
                                            "important to note that the results may vary from one text to another.\n"
                                            "Second line.\nThird line.\nFourth line.\nFifth line.\nSixth line."));
    auto& left = Editor().LeftEditor();
    auto& right = Editor().RightEditor();
    auto* toolbar = Editor().findChild<Controls::FloatingToolbar*>();
    // The header is reached as the grandparent of its button, so an extra container between them
    // would make this point to the wrong widget.
    QWidget* header = Editor().findChild<QPushButton*>(QStringLiteral("ShowChangesButton"))->parentWidget()->parentWidget();
    const auto inEditor = [&](QWidget* widget, const QRect& rect) {
        return QRect(widget->mapTo(&Editor(), rect.topLeft()), rect.size());
    };
    const auto lineRows = [&](int line) {
        QRect rows;
        for (const QRectF& row : right.LineRowRects(line))
            rows |= inEditor(right.viewport(), row.toAlignedRect());
        return rows;
    };
    // Moves the caret in the left pane, while the positions are measured against the same line in
    // the right pane. The events are handled so that the toolbar has been placed by the time it is
    // measured.
    const auto select = [&](int line) {
        left.SetCaretOffset(left.Line(line == 1 ? 2 : 1).Offset);  // a real move, so the selection is placed anew
        left.SetCaretOffset(left.Line(line).Offset);
        QCoreApplication::processEvents();
    };
    for (const auto& [variant, theme] : kThemes) {
        UiKit::ThemeManager::Instance().SetCurrent(variant);
        for (const WindowSize& size : kSizes) {
            ResizeTo(size.size);
            const std::string where = std::string(size.name) + " " + theme;
            const QRect text = inEditor(right.viewport(), right.viewport()->rect());

            select(1);  // no room above the first line: below it, clear of the header
            ASSERT_TRUE(toolbar->isVisible()) << where;
            const QRect box = inEditor(toolbar->parentWidget(), toolbar->BorderGeometry());
            const QRect first = lineRows(1);
            EXPECT_FALSE(box.intersects(inEditor(header, header->rect())))
                << where << ": toolbar " << box.top() << ".." << box.bottom() << ", header ends at "
                << inEditor(header, header->rect()).bottom();
            EXPECT_FALSE(box.intersects(first)) << where << ": toolbar top " << box.top() << ", line 1 ends at "
                                                << first.bottom();
            EXPECT_TRUE(box.top() >= text.top() && box.bottom() <= text.bottom()) << where;
            EXPECT_EQ(box.left(), inEditor(&right, QRect(20, 0, 1, 1)).left()) << where;
            if (size.size == kSizes[0].size)
                SaveShot(QStringLiteral("toolbar-below-%1").arg(QString::fromLatin1(theme)));

            select(6);  // room above: 45 above the line's top, as everywhere else
            const QRect above = inEditor(toolbar->parentWidget(), toolbar->BorderGeometry());
            // Measured from the top of the line's first row. A toolbar higher than 45 pixels would
            // reach into the line, which the overlap check below would catch.
            EXPECT_EQ(above.top(), lineRows(6).top() - 45) << where;
            EXPECT_GE(above.top(), text.top()) << where;
            EXPECT_FALSE(above.intersects(lineRows(6))) << where;
        }
    }
    UiKit::ThemeManager::Instance().SetCurrent(UiKit::ThemeVariant::Light);
    Editor().SetOriginalText({});
}
