/*
 * Checks the strength slider from its level arithmetic up to a live binding. The early tests call
 * the static functions or set values directly; the later ones show the widget, bring its track to
 * a known width and send mouse events to the track. At a width of 198 one level is 20 pixels, so
 * the expected values can be worked out by hand. Levels count from 0 to 9, while the labels read 1
 * to 10.
 */
#include <gtest/gtest.h>

#include <QTest>

#include "Controls/AIStrengthSlider/AIStrengthSlider.h"
#include "UiKit/Mvvm/Binding.h"
#include "UiKit/ThemeVariant.h"

using TessalineQuillmere::Controls::AIStrengthSlider;
using namespace TessalineQuillmere::UiKit;

TEST(AIStrengthSlider, ValueDefaultsToEightAndIsKeptWithinTheTenLevels) {
    AIStrengthSlider slider;
    EXPECT_EQ(slider.Value(), 8);
    slider.SetValue(-3);
    EXPECT_EQ(slider.Value(), 0);
    slider.SetValue(12);
    EXPECT_EQ(slider.Value(), 9);
}

// The expected levels follow from (x - 9) / (width - 18) * 9, held within 0 to 9 and rounded with
// halves going to the even neighbour. At width 198, x = 19 gives 0.5 and level 0, 39 gives 1.5 and
// level 2, 99 gives 4.5 and level 4, 119 gives 5.5 and level 6.
TEST(AIStrengthSlider, PointerPositionsPickLevelsWithTiesToEven) {
    struct Case {
        double x, width;
        int level;
    };
    const Case cases[] = {
        // W = 198: U = 180, 20 pixels per level.
        {19, 198, 0}, {39, 198, 2}, {54, 198, 2}, {99, 198, 4}, {119, 198, 6}, {179, 198, 8},
        {9, 198, 0},  {-40, 198, 0}, {189, 198, 9}, {400, 198, 9},
        // U = 0: right of the centre is the top level, anything else the bottom one.
        {9.5, 18, 9}, {9, 18, 0}, {0, 18, 0},
        // Too narrow to take input.
        {10, 17.9, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AIStrengthSlider::LevelAt(c.x, c.width), c.level) << "x=" << c.x << " width=" << c.width;
}

TEST(AIStrengthSlider, LevelColoursGrowFromGreenToRed) {
    EXPECT_EQ(AIStrengthSlider::LevelBackground(0), AIStrengthSlider::LevelBackground(1));
    EXPECT_EQ(AIStrengthSlider::LevelBorder(0), AIStrengthSlider::LevelBorder(1));
    EXPECT_EQ(AIStrengthSlider::LevelBorder(4), AIStrengthSlider::LevelBorder(5));
    // HexArgb puts the alpha first, so 18 is the opacity and 22c55e the colour.
    EXPECT_EQ(AIStrengthSlider::LevelBackground(2).name(QColor::HexArgb), "#1822c55e");
    EXPECT_EQ(AIStrengthSlider::LevelBackground(3).name(QColor::HexArgb), "#1a84cc16");
    EXPECT_EQ(AIStrengthSlider::LevelBorder(6).name(QColor::HexArgb), "#5ff97316");
    EXPECT_EQ(AIStrengthSlider::LevelBorder(9).name(QColor::HexArgb), "#a0ef4444");
    EXPECT_EQ(AIStrengthSlider::Labels().front(), "1");
    EXPECT_EQ(AIStrengthSlider::Labels().back(), "10");
}

namespace {
// A slider laid out so that its track is exactly 198 wide.
void LayOutWithTrack(AIStrengthSlider& slider, int trackWidth) {
    // The track's share of the width is known only after layout, so the slider is shown at a trial
    // width, measured, and then resized by the difference. This relies on the track taking up the
    // whole change, which the assertion confirms. A failed ASSERT leaves just this helper; the
    // calling test runs on.
    slider.resize(460, slider.sizeHint().height());
    slider.show();
    const int extra = trackWidth - slider.TrackCanvas()->width();
    slider.resize(460 + extra, slider.height());
    ASSERT_EQ(slider.TrackCanvas()->width(), trackWidth);
}
}  // namespace

TEST(AIStrengthSlider, ThumbAndTicksFollowTheTrackWidth) {
    AIStrengthSlider slider;
    slider.SetValue(3);
    LayOutWithTrack(slider, 198);
    EXPECT_EQ(slider.ThumbLeft(), 60);  // 3 / 9 of 180
    // The ticks run from 9 to 189: the inset of 9 at either end is half of the 18 pixels that the
    // thumb's travel is short of the track.
    for (int i = 0; i < AIStrengthSlider::Levels; ++i)
        EXPECT_DOUBLE_EQ(slider.TickCentres()[i], i * 20.0 + 9);
    EXPECT_LT(slider.TickLabelLefts()[9], slider.TickCentres()[9]);  // "10" is centred on its tick
    slider.SetValue(9);
    EXPECT_EQ(slider.ThumbLeft(), 180);
}

TEST(AIStrengthSlider, PressAndDragSetTheValue) {
    AIStrengthSlider slider;
    LayOutWithTrack(slider, 198);
    QWidget* track = slider.TrackCanvas();
    QTest::mousePress(track, Qt::LeftButton, {}, QPoint(39, 9));
    EXPECT_EQ(slider.Value(), 2);
    // A move names no button that caused it; the held one is passed in the buttons argument, which
    // is what marks this as a drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(119, 9), track->mapToGlobal(QPointF(119, 9)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(track, &move);
    EXPECT_EQ(slider.Value(), 6);
    QTest::mouseRelease(track, Qt::LeftButton, {}, QPoint(119, 9));
    // Position 19 would pick level 0, so a slider still dragging after the release would show up
    // as a changed value.
    QMouseEvent after(QEvent::MouseMove, QPointF(19, 9), track->mapToGlobal(QPointF(19, 9)), Qt::NoButton,
                      Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(track, &after);
    EXPECT_EQ(slider.Value(), 6);  // moves without a press change nothing
}

TEST(AIStrengthSlider, NarrowTrackIgnoresPresses) {
    AIStrengthSlider slider;
    slider.SetValue(4);
    slider.show();
    slider.resize(slider.minimumSizeHint().width() - 150, slider.height());
    // Confirms the precondition: below 18 pixels LevelAt gives -1, and the press must leave the
    // value at 4 instead of storing that.
    ASSERT_LT(slider.TrackCanvas()->width(), 18);
    QTest::mousePress(slider.TrackCanvas(), Qt::LeftButton, {}, QPoint(1, 5));
    EXPECT_EQ(slider.Value(), 4);
}

TEST(AIStrengthSlider, TickColoursFollowTheTheme) {
    AIStrengthSlider slider;
    // The slider exists before either switch, so colours fixed at construction could not satisfy
    // both halves of the test.
    ThemeManager::Instance().SetCurrent(ThemeVariant::Dark);
    EXPECT_EQ(slider.TickLabelColor(), QColor("#6C7394"));
    EXPECT_EQ(slider.TickMarkColor(), QColor("#4B5563"));
    ThemeManager::Instance().SetCurrent(ThemeVariant::Light);
    EXPECT_EQ(slider.TickLabelColor(), QColor("#9CA3AF"));
    EXPECT_EQ(slider.TickMarkColor(), QColor("#D1D5DB"));
}

namespace {
class Page : public ObservableObject {
public:
    // The default of 2 differs from the slider's own 8, so a slider that shows 2 must have taken
    // it from the page.
    TQ_OBSERVABLE_PROPERTY(int, RewriteStrength, 2)
};
class Shell : public ObservableObject {
public:
    TQ_OBSERVABLE_PROPERTY(Page*, CurrentViewModel, nullptr)
};
}  // namespace

TEST(AIStrengthSlider, TwoWayBindingFollowsTheCurrentPage) {
    // Pages, shell and slider are destroyed in reverse order, so the pages outlive the shell that
    // points to them and the slider bound to them.
    Page text, word;
    word.SetRewriteStrength(7);
    Shell shell;
    shell.SetCurrentViewModel(&text);
    AIStrengthSlider slider;
    // The path goes through the shell's current page to that page's strength, so the binding has
    // to move to the new page when the shell changes it.
    BindTwoWay(Path(shell.CurrentViewModelProperty(), &Page::RewriteStrengthProperty), &slider,
               &AIStrengthSlider::Value, &AIStrengthSlider::SetValue, &AIStrengthSlider::ValueChanged);
    EXPECT_EQ(slider.Value(), 2);
    LayOutWithTrack(slider, 198);
    // x = 99 is 4.5 levels along and rounds to 4, which must reach the page that is current at
    // that moment.
    QTest::mousePress(slider.TrackCanvas(), Qt::LeftButton, {}, QPoint(99, 9));
    EXPECT_EQ(text.RewriteStrength(), 4);
    shell.SetCurrentViewModel(&word);
    // The new page's 7 has to win over the slider's 4; the thumb then stands at 7 / 9 of 180 =
    // 140.
    EXPECT_EQ(slider.Value(), 7);
    EXPECT_EQ(slider.ThumbLeft(), 140);
}
