/*
 * Lets the user pick one of ten levels on a track and keeps the thumb, the ticks and the tint in
 * step with it. Pointer events on the track canvas come in through the event filter; ApplyPointer
 * turns their x into a level with LevelAt, and SetValue stores it, recolours, moves the thumb and
 * emits ValueChanged. Thumb and tick positions depend on the width of the track, so they are
 * worked out in answer to the canvas's own resize. The canvases draw from the slider's fields and
 * theme colours at paint time, so a changed field shows only after an update().
 */
#include "Controls/AIStrengthSlider/AIStrengthSlider.h"

#include <cmath>
#include <functional>

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "UiKit/Theme/ThemeDictionary.h"
#include "UiKit/ThemeVariant.h"

namespace TessalineQuillmere::Controls {

using UiKit::ThemeManager;
using UiKit::ThemeVariant;

namespace {

constexpr double Half = AIStrengthSlider::ThumbSize / 2;
constexpr int TrackRowHeight = 18;
constexpr int TickCanvasHeight = 26;
constexpr int HeaderGap = 14;
const QMargins Padding(8, 5, 20, 10);

// Colours are written as #AARRGGBB, alpha first, so "#1622C55E" is the green 22C55E at alpha 0x16,
// or 22 of 255.
struct LevelColours {
    const char* background;
    const char* border;
};
// Green, lime, yellow, orange and red; only the alpha grows within a base colour.
constexpr LevelColours LevelTable[AIStrengthSlider::Levels] = {
    {"#1622C55E", "#4622C55E"}, {"#1622C55E", "#4622C55E"}, {"#1822C55E", "#4B22C55E"},
    {"#1A84CC16", "#5084CC16"}, {"#1CEAB308", "#55EAB308"}, {"#1EEAB308", "#55EAB308"},
    {"#24F97316", "#5FF97316"}, {"#2DF97316", "#6EF97316"}, {"#37EF4444", "#82EF4444"},
    {"#46EF4444", "#A0EF4444"},
};

// The control's own theme resources.
const UiKit::ThemeDictionary& Resources() {
    // Built on the first call and shared by every slider; Resource looks the keys up again at each
    // paint, so a theme change needs a repaint but no stored copies.
    static const UiKit::ThemeDictionary resources{
        {"Sl.TitleFg", "#1A56DB", "#93C5FD"}, {"Sl.IconFg", "#F59E0B", "#FBBF24"}, {"Sl.Sep", "#D1D5DB", "#2B2E48"},
        {"Sl.Track", "#E5E7EB", "#3A3D5C"},   {"Sl.Thumb", "#3B82F6", "#3B82F6"},
    };
    return resources;
}

// The font comes in by value, so the caller's own font stays as it was.
QFont Sized(QFont font, int pixels, QFont::Weight weight = QFont::Normal) {
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

// "⚡ Strength", painted.
class Header : public QWidget {
public:
    Header(AIStrengthSlider* owner, std::function<QColor(const char*)> colour)
        : QWidget(owner), colour_(std::move(colour)) {}
    // The slider takes the header's width from here in resizeEvent, minimumSizeHint and
    // paintEvent, so the 5 between icon and title must match the offset used when painting.
    QSize sizeHint() const override {
        return {IconWidth() + 5 + QFontMetrics(TitleFont()).horizontalAdvance(Title()), 24};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setFont(IconFont());
        painter.setPen(colour_("Sl.IconFg"));
        painter.drawText(QRect(0, 0, IconWidth(), height()), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("⚡"));
        painter.setFont(TitleFont());
        painter.setPen(colour_("Sl.TitleFg"));
        painter.drawText(QRect(IconWidth() + 5, 0, width(), height()), Qt::AlignVCenter | Qt::AlignLeft, Title());
    }

private:
    static QString Title() { return QStringLiteral("Strength"); }
    QFont IconFont() const { return Sized(font(), 16); }
    QFont TitleFont() const { return Sized(font(), 14, QFont::DemiBold); }
    int IconWidth() const { return QFontMetrics(IconFont()).horizontalAdvance(QStringLiteral("⚡")); }
    std::function<QColor(const char*)> colour_;
};

// A widget whose paint is a function: the track bar, the thumb and the tick canvas.
class Painted : public QWidget {
public:
    Painted(QWidget* parent, const char* name, std::function<void(QPainter&, const QWidget&)> paint)
        : QWidget(parent), paint_(std::move(paint)) {
        setObjectName(QString::fromLatin1(name));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        paint_(painter, *this);
    }

private:
    std::function<void(QPainter&, const QWidget&)> paint_;
};

}  // namespace

AIStrengthSlider::AIStrengthSlider(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("RootBorder"));
    // No real width lies within 0.5 of -1, so the first layout gets past the check in
    // OnLayoutUpdated, even at width 0.
    lastTrackWidth_ = -1;
    auto colour = [this](const char* key) { return Resource(key); };
    header_ = new Header(this, colour);
    trackCanvas_ = new Painted(this, "TrackCanvas", [this](QPainter& p, const QWidget& w) {
        // The track bar: 4 high, inset by half a thumb so the thumb's centre runs along it.
        p.setPen(Qt::NoPen);
        p.setBrush(Resource("Sl.Track"));
        p.drawRoundedRect(QRectF(Half, (w.height() - 4) / 2.0, std::max(0.0, w.width() - 2 * Half), 4), 2, 2);
    });
    trackCanvas_->setCursor(Qt::PointingHandCursor);
    trackCanvas_->setToolTip(QStringLiteral("The higher the strength, the further the result drifts from the original meaning"));
    // The canvas is a plain painted widget without mouse handling; the slider sees its presses,
    // moves and resizes through this filter.
    trackCanvas_->installEventFilter(this);
    thumb_ = new Painted(trackCanvas_, "ThumbEllipse", [this](QPainter& p, const QWidget& w) {
        p.setPen(Qt::NoPen);
        p.setBrush(Resource("Sl.Thumb"));
        p.drawEllipse(QRectF(w.rect()));
    });
    thumb_->setFixedSize(int(ThumbSize), int(ThumbSize));
    // Without this a press on the thumb would go to the thumb instead of the canvas, and the
    // filter would miss the start of a drag.
    thumb_->setAttribute(Qt::WA_TransparentForMouseEvents);
    tickCanvas_ = new Painted(this, "TickCanvas", [this](QPainter& p, const QWidget& w) {
        p.setPen(Qt::NoPen);
        p.setBrush(tickMarkColor_);
        // A mark is 1.5 wide, so starting 0.75 left of the centre puts its middle on the thumb's
        // centre for that level.
        for (double c : tickCentres_)
            p.drawRect(QRectF(c - 0.75, 0, 1.5, 5));
        p.setFont(Sized(w.font(), 11));
        p.setPen(tickLabelColor_);
        const QFontMetricsF metrics(p.font());
        // drawText takes the baseline, so adding the ascent puts the top of the text at 8, which
        // is 3 below the marks that end at 5.
        for (int i = 0; i < Levels; ++i)
            p.drawText(QPointF(labelLefts_[i], 8 + metrics.ascent()), Labels()[i]);
    });
    tickCanvas_->setAttribute(Qt::WA_TransparentForMouseEvents);
    tickCanvas_->setToolTip(trackCanvas_->toolTip());

    // Must follow the creation of tickCanvas_, because UpdateTickColors repaints it.
    InitTicks();
    // The tick colours are stored and have to be picked anew, and UpdateTickColors repaints the
    // tick canvas itself. The other parts look their theme colours up while painting, so update()
    // is enough for them. The level tint does not depend on the theme.
    connect(&ThemeManager::Instance(), &ThemeManager::Changed, this, [this] {
        UpdateTickColors();
        update();
        header_->update();
        trackCanvas_->update();
        thumb_->update();
    });
    UpdateColor();
}

const std::array<QString, AIStrengthSlider::Levels>& AIStrengthSlider::Labels() {
    static const std::array<QString, Levels> labels{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"};
    return labels;
}

// Out-of-range values get the colour at the nearer end: -3 gives level 0 and 12 gives level 9.
QColor AIStrengthSlider::LevelBackground(int value) {
    return QColor(QString::fromLatin1(LevelTable[std::clamp(value, 0, 9)].background));
}

QColor AIStrengthSlider::LevelBorder(int value) {
    return QColor(QString::fromLatin1(LevelTable[std::clamp(value, 0, 9)].border));
}

QColor AIStrengthSlider::Resource(const char* key) const { return Resources().Color(QString::fromLatin1(key)); }

// Clamping comes before the comparison, so SetValue(42) at level 9 changes nothing and emits
// nothing. The signal goes out last, when value, tint and thumb already agree, and a handler that
// sets the same value again returns at once.
void AIStrengthSlider::SetValue(int value) {
    value = std::clamp(value, 0, Levels - 1);
    if (value == value_)
        return;
    value_ = value;
    UpdateColor();
    PositionThumb();
    emit ValueChanged(value_);
}

// Inverse of the tick layout. With a width of 198, usable is 180 and the levels lie 20 apart from
// x = 9: x = 169 gives 8, and x outside the track is clamped to 0 or 9.
int AIStrengthSlider::LevelAt(double x, double trackWidth) {
    if (trackWidth < ThumbSize)
        return -1;
    const double usable = trackWidth - ThumbSize;
    // A track exactly as wide as the thumb leaves nothing to divide by, so the two halves of the
    // thumb select the lowest and the highest level.
    if (usable == 0)
        return x > Half ? Levels - 1 : 0;
    // Scaled before dividing, so the ties at k + 0.5 are exact and go to the even level.
    const double steps = std::clamp((x - Half) * (Levels - 1) / usable, 0.0, double(Levels - 1));
    // In the default rounding mode nearbyint sends ties to even: at width 198, x = 19 gives 0.5
    // and level 0, x = 39 gives 1.5 and level 2.
    return int(std::nearbyint(steps));
}

QSize AIStrengthSlider::sizeHint() const { return {460, minimumSizeHint().height()}; }

QSize AIStrengthSlider::minimumSizeHint() const {
    // The 2 stands for the one-pixel border at top and bottom; with padding 5 and 10 and rows of
    // 18 and 26 the height is 61.
    const int height = 2 + Padding.top() + Padding.bottom() + TrackRowHeight + TickCanvasHeight;
    return {header_->sizeHint().width() + 2 * HeaderGap + 1 + 120 + Padding.left() + Padding.right(), height};
}

double AIStrengthSlider::ThumbLeft() const { return thumb_->x(); }

void AIStrengthSlider::InitTicks() { UpdateTickColors(); }

void AIStrengthSlider::resizeEvent(QResizeEvent*) {
    const QRect content = rect().marginsRemoved(Padding + QMargins(1, 1, 1, 1));
    const int headerWidth = header_->sizeHint().width();
    header_->setGeometry(content.left(), content.top() + (content.height() - 24) / 2, headerWidth, 24);
    const int trackLeft = content.left() + headerWidth + HeaderGap + 1 + HeaderGap;
    // QRect::right() is left + width - 1, hence the + 1. In a very narrow control the result would
    // be negative, so it stops at 0.
    const int trackWidth = std::max(0, content.right() + 1 - trackLeft);
    trackCanvas_->setGeometry(trackLeft, content.top(), trackWidth, TrackRowHeight);
    tickCanvas_->setGeometry(trackLeft, content.top() + TrackRowHeight, trackWidth, TickCanvasHeight);
}

bool AIStrengthSlider::eventFilter(QObject* watched, QEvent* event) {
    if (watched != trackCanvas_)
        return false;
    switch (event->type()) {
    // Returning false lets the canvas handle its resize as usual, while the handled mouse events
    // return true and stop here.
    case QEvent::Resize:
        OnLayoutUpdated();
        return false;
    case QEvent::MouseButtonPress:
        // Qt keeps sending the moves to the pressed widget until release: that is the capture.
        dragging_ = true;
        ApplyPointer(static_cast<QMouseEvent*>(event)->position().x());
        return true;
    case QEvent::MouseMove:
        if (!dragging_)
            return false;
        ApplyPointer(static_cast<QMouseEvent*>(event)->position().x());
        return true;
    case QEvent::MouseButtonRelease:
        dragging_ = false;
        return true;
    default:
        return false;
    }
}

// A resize that leaves the width alone needs no new positions, since the thumb and ticks are
// placed only along x.
void AIStrengthSlider::OnLayoutUpdated() {
    const double width = trackCanvas_->width();
    if (std::abs(width - lastTrackWidth_) < 0.5)
        return;
    lastTrackWidth_ = width;
    PositionThumb();
    PositionTicks();
}

void AIStrengthSlider::PositionThumb() {
    const double width = trackCanvas_->width();
    if (width < ThumbSize)
        return;
    // At width 198 and level 8 this is 8 / 9 * 180 = 160, so the thumb's centre lies at 169, the
    // same as tickCentres_[8].
    thumb_->move(int(std::lround(value_ / 9.0 * (width - ThumbSize))), 0);
}

void AIStrengthSlider::PositionTicks() {
    const double width = trackCanvas_->width();
    // A track narrower than the thumb keeps the earlier positions, as a negative usable width
    // would reverse the order of the ticks.
    if (width < ThumbSize)
        return;
    const double usable = width - ThumbSize;
    // Must be the size the tick canvas paints with, or the labels would no longer be centred under
    // their marks.
    const QFontMetricsF metrics(Sized(font(), 11));
    for (int i = 0; i < Levels; ++i) {
        tickCentres_[i] = i / 9.0 * usable + Half;
        labelLefts_[i] = tickCentres_[i] - metrics.horizontalAdvance(Labels()[i]) / 2;
    }
    tickCanvas_->update();
}

void AIStrengthSlider::UpdateColor() {
    background_ = LevelBackground(value_);
    border_ = LevelBorder(value_);
    update();
}

void AIStrengthSlider::UpdateTickColors() {
    const bool dark = ThemeManager::Instance().Current() == ThemeVariant::Dark;
    tickLabelColor_ = QColor(dark ? "#6C7394" : "#9CA3AF");
    tickMarkColor_ = QColor(dark ? "#4B5563" : "#D1D5DB");
    tickCanvas_->update();
}

void AIStrengthSlider::ApplyPointer(double x) {
    const int level = LevelAt(x, trackCanvas_->width());
    if (level >= 0)
        SetValue(level);
}

void AIStrengthSlider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in, so that the one-pixel outline covers whole pixels and is not cut at the
    // widget's edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(border_, 1));
    painter.setBrush(background_);
    painter.drawRoundedRect(box, 12, 12);
    // The separator between header and track.
    const QRect content = rect().marginsRemoved(Padding + QMargins(1, 1, 1, 1));
    // Repeats the sum in resizeEvent, where the track starts one pixel plus HeaderGap further
    // right; change both together.
    const int x = content.left() + header_->sizeHint().width() + HeaderGap;
    painter.fillRect(QRect(x, content.top(), 1, content.height()), Resource("Sl.Sep"));
}

}  // namespace TessalineQuillmere::Controls
