/*
 * Measures widgets at real sizes and checks what they show, keep and release. Global new and
 * delete are replaced to count live heap blocks; this holds for the whole executable, but only the
 * ItemsView test reads the count. The other tests show their widgets before reading geometry,
 * fonts or colours, and process events where a layout or a theme change has to take effect. The
 * theme is shared by the whole process, so the theme test ends by choosing Light.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include "UiKit/Controls/ElidedLabel.h"
#include "UiKit/Controls/ItemsView.h"
#include "UiKit/Controls/WrappingCheckBox.h"
#include "UiKit/Theme/ApplicationTheme.h"
#include "UiKit/Theme/StyleClasses.h"
#include "UiKit/Theme/ThemeColors.h"
#include "UiKit/ThemeVariant.h"

// Live heap blocks of the whole process, to see what a widget keeps after it is done.
namespace {
// Atomic because any thread may allocate, and constant-initialized, so allocations made while
// other globals are being constructed are counted correctly.
std::atomic<long> liveBlocks{0};
}
void* operator new(std::size_t size) {
    // malloc(0) may return null, which would look like a lack of memory, so a request for zero
    // bytes asks for one.
    if (void* block = std::malloc(size ? size : 1)) {
        ++liveBlocks;
        return block;
    }
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
    // Deleting null is legal and must not lower the count, since no block was counted for it.
    if (block) {
        --liveBlocks;
        std::free(block);
    }
}
// Forwards to the unsized form, so a block is counted down once whichever form the compiler picks.
void operator delete(void* block, std::size_t) noexcept { operator delete(block); }

using namespace TessalineQuillmere::UiKit;

TEST(ItemsView, RefillingKeepsNothingOfTheOldItems) {
    ObservableCollection<QString> notices;
    ItemsView view;
    view.SetItems<QString>(&notices, [](const QString& text) { return new QLabel(text); });
    auto refill = [&] {
        // Each round fills in three items and removes the middle one, so 50 rounds create 150
        // labels and leave two.
        for (int i = 0; i < 50; ++i) {
            notices.Reset({"first", "second", "third"});
            notices.RemoveAt(1);
        }
    };
    refill();  // warms Qt's own caches
    // The difference between two equal refills is what counts; the absolute number includes
    // everything else alive in the process. Even one block kept per round would give 50 and fail
    // the limit of 20.
    const long before = liveBlocks;
    refill();
    // Each reset and removal used to keep the layout's entry for every item: 150 blocks here.
    EXPECT_LT(liveBlocks - before, 20);
    EXPECT_EQ(view.ItemCount(), 2);
}

TEST(WrappingCheckBox, WrapsItsCaptionInANarrowColumnAndTogglesFromAnyLine) {
    QWidget column;
    auto* layout = new QVBoxLayout(&column);
    auto* box = new WrappingCheckBox(QStringLiteral("Field Codes / Page Numbers / References"));
    layout->addWidget(box);
    // Takes up the spare height, so the box gets the height it asks for and is not stretched over
    // the column.
    layout->addStretch();
    // 40 pixels more than the hint leave the caption on one line, which makes the height read
    // below a true one-line height.
    column.resize(box->sizeHint().width() + 40, 300);
    column.show();
    const int oneLine = box->height();
    EXPECT_EQ(box->heightForWidth(box->width()), oneLine);
    // A layout does not shrink a widget below its minimum hint, so this small minimum is what
    // allows the 140 pixel column below.
    EXPECT_LT(box->minimumSizeHint().width(), box->sizeHint().width() / 2);

    column.resize(140, 300);
    QCoreApplication::processEvents();
    EXPECT_LE(box->width(), 140);
    // With a one-line height of 20, for example, the wrapped box must be at least 32 high.
    EXPECT_GE(box->height(), 2 * oneLine - 8);  // two or more lines, each whole
    EXPECT_EQ(box->height(), box->heightForWidth(box->width()));

    ASSERT_TRUE(box->isChecked() == false);
    // Four pixels above the bottom edge is on the last line of the caption, so the click proves
    // that wrapped lines toggle the box too.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->width() / 2, box->height() - 4));
    EXPECT_TRUE(box->isChecked());
}

TEST(ElidedLabel, ShortTextsShowWholeAndLongOnesKeepBothEndsWithTheWholeInTheToolTip) {
    ElidedLabel label;
    const QString path = QStringLiteral("Rewrite complete: 2 sections processed, saved to /home/ana/Documents/"
                                        "Quarterly report on the regional network_Rewritten.docx");
    label.SetText(path);
    EXPECT_EQ(label.minimumSizeHint().width(), 0);  // the text never sets the column's width
    label.show();
    // The width comes from the label's own font metrics, so the path fits with 10 pixels to spare
    // whatever font is installed.
    label.resize(label.fontMetrics().horizontalAdvance(path) + 10, 20);
    EXPECT_EQ(label.ShownText(), path);
    EXPECT_TRUE(label.toolTip().isEmpty());

    // Too narrow for the path: the middle gives way to an ellipsis, and the start and the file
    // name's end remain.
    label.resize(300, 20);
    EXPECT_TRUE(label.ShownText().startsWith(QStringLiteral("Rewrite complete")));
    EXPECT_TRUE(label.ShownText().endsWith(QStringLiteral("_Rewritten.docx")));
    EXPECT_TRUE(label.ShownText().contains(QStringLiteral("…")));
    EXPECT_LE(label.fontMetrics().horizontalAdvance(label.ShownText()), 300);
    EXPECT_EQ(label.toolTip(), path);
    // Only ShownText() is shortened; text() still returns what was set.
    EXPECT_EQ(label.text(), path);
}

// A text with both a style class and its own weight shows both, whichever came first, and
// keeps them when the theme changes.
TEST(ApplicationTheme, StyleClassesKeepTheWeightAndSizeATextSetsItself) {
    InstallApplicationTheme(*qApp);
    QWidget page;
    auto* layout = new QVBoxLayout(&page);
    // Changes the weight in a copy of the label's current font, so the size and family already in
    // effect stay as they are.
    auto semiBold = [](QLabel* label) {
        QFont font = label->font();
        font.setWeight(QFont::DemiBold);
        label->setFont(font);
    };
    auto* classFirst = new QLabel(QStringLiteral("Rewrite Settings"));
    SetStyleClasses(classFirst, {QStringLiteral("Success")});
    semiBold(classFirst);
    auto* weightFirst = new QLabel(QStringLiteral("Protect the following elements"));
    semiBold(weightFirst);
    SetStyleClasses(weightFirst, {QStringLiteral("Quaternary")});
    auto* heading = new QLabel(QStringLiteral("7 sections total"));
    SetStyleClasses(heading, {QStringLiteral("H6")});
    layout->addWidget(classFirst);
    layout->addWidget(weightFirst);
    layout->addWidget(heading);
    page.show();
    QCoreApplication::processEvents();
    // Joins a page that is already on screen, so its weight and class arrive after it has been
    // shown once. With the two labels above, this covers class first, weight first and both late.
    auto* later = new QLabel(QStringLiteral("Set after showing"));
    layout->addWidget(later);
    later->show();
    QCoreApplication::processEvents();
    semiBold(later);
    SetStyleClasses(later, {QStringLiteral("Success")});

    // Dark appears twice so that the last step is a change back, which shows that repeated
    // switching does not wear off the weight or size.
    for (ThemeVariant variant : {ThemeVariant::Dark, ThemeVariant::Light, ThemeVariant::Dark}) {
        ThemeManager::Instance().SetCurrent(variant);
        QCoreApplication::processEvents();
        // QFontInfo tells which font is really used, while QFont alone would only repeat the
        // request.
        for (QLabel* label : {classFirst, weightFirst, later})
            EXPECT_EQ(QFontInfo(label->font()).weight(), QFont::DemiBold) << label->text().toStdString();
        EXPECT_EQ(classFirst->palette().color(QPalette::WindowText), ThemeColor(u"SemiColorSuccess", variant));
        EXPECT_EQ(heading->font().pixelSize(), 16);
    }
    ThemeManager::Instance().SetCurrent(ThemeVariant::Light);
}
