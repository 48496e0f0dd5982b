/*
 * Paints a looping placeholder scene whose whole state follows from the elapsed time. Showing the
 * widget restarts the clock and the timer, each timeout asks for a repaint, and paintEvent turns
 * the clock's reading into a Frame through FrameAt before drawing clouds, plane, dots and text
 * from back to front. Since no position is carried from one tick to the next, a late or dropped
 * tick makes the motion coarser but not slower. The shapes come from path strings that are parsed
 * once and then kept in function statics.
 */
#include "Views/WordRewriteAirplaneAnimation.h"

#include <cmath>
#include <initializer_list>

#include <QHash>
#include <QPainter>
#include <QPainterPath>

#include "UiKit/Theme/ThemeColors.h"

namespace TessalineQuillmere::Views {

namespace {

// About 30 repaints per second. The interval sets only the smoothness, as the speed comes from the
// loop lengths in FrameAt.
constexpr int FrameIntervalMs = 33;
constexpr QSizeF Cloud1Size{160, 70};
constexpr QSizeF Cloud2Size{210, 90};
constexpr double PlaneSize = 220;
// Side of the square coordinate space the plane's path data is written in; DrawPlane scales it to
// the target box, here by 220 / 256.
constexpr double PlaneCanvas = 256;
constexpr double Spacing = 18;
constexpr double DotSize = 8;
constexpr double DotSpacing = 8;

// A key frame of one animated value: where in the loop (0..1) and the value there.
struct Key {
    double At;
    double Value;
};

// Linear interpolation between the key frames around progress.
double Interpolate(std::initializer_list<Key> keys, double progress) {
    // The keys must be non-empty and ascending by At. With keys {0, 0} and {0.15, 0.55}, progress
    // 0.075 gives t = 0.5 and the value 0.275. Progress beyond the last key holds that key's
    // value.
    const Key* previous = keys.begin();
    for (const Key& key : keys) {
        if (progress <= key.At) {
            // True when progress is at or before the first key, where previous is still the key
            // itself; without this exit the division below would be 0 / 0.
            if (key.At == previous->At)
                return key.Value;
            const double t = (progress - previous->At) / (key.At - previous->At);
            return previous->Value + (key.Value - previous->Value) * t;
        }
        previous = &key;
    }
    return previous->Value;
}

// Where an endless loop of the given length stands; before its delay it stands at 0.
double LoopProgress(qint64 elapsedMs, qint64 durationMs, qint64 delayMs = 0) {
    if (elapsedMs < delayMs)
        return 0;
    // The remainder keeps the result in [0, 1): with a 2400 ms loop, 3000 ms leaves 600 and gives
    // 0.25.
    return double((elapsedMs - delayMs) % durationMs) / double(durationMs);
}

// Path data made of absolute M, L, C and Z commands, as the layout writes its shapes.
QPainterPath PathFromData(const QString& data) {
    QPainterPath path;
    QString spaced = data;
    // Setting the letters apart turns "M42,52" into the tokens M, 42 and 52, so one split on
    // spaces is enough.
    for (const QChar command : {u'M', u'L', u'C', u'Z'})
        spaced.replace(command, QStringLiteral(" %1 ").arg(command));
    spaced.replace(u',', u' ');
    const QStringList tokens = spaced.split(u' ', Qt::SkipEmptyParts);
    QChar command;
    for (int i = 0; i < tokens.size();) {
        if (tokens[i].front().isLetter()) {
            command = tokens[i++].front();
            if (command == u'Z')
                path.closeSubpath();
            // The command stays in force until the next letter, so further numbers repeat it.
            continue;
        }
        auto number = [&] { return tokens[i++].toDouble(); };
        if (command == u'M') {
            // Each coordinate gets its own declarator because these are evaluated left to right,
            // while the order of calls among function arguments is not fixed.
            const double x = number(), y = number();
            path.moveTo(x, y);
        } else if (command == u'L') {
            const double x = number(), y = number();
            path.lineTo(x, y);
        } else if (command == u'C' && i + 5 < tokens.size()) {
            const double x1 = number(), y1 = number(), x2 = number(), y2 = number(), x = number(), y = number();
            path.cubicTo(x1, y1, x2, y2, x, y);
        } else {
            // Skips a number that no command can use, such as one after Z, so that the loop still
            // advances.
            ++i;
        }
    }
    return path;
}

const QPainterPath& Cloud1Path() {
    static const QPainterPath path = PathFromData(QStringLiteral(
        "M42,52 C24,52 12,42 12,29 C12,18 21,9 33,9 C38,9 43,11 47,14 C54,5 66,0 80,0 C100,0 116,12 120,29 "
        "C134,30 146,39 146,52 Z"));
    return path;
}

const QPainterPath& Cloud2Path() {
    static const QPainterPath path = PathFromData(QStringLiteral(
        "M52,68 C30,68 14,56 14,40 C14,27 25,16 40,16 C47,16 53,18 58,22 C67,9 82,2 100,2 C126,2 146,18 151,40 "
        "C169,42 187,53 187,68 Z"));
    return path;
}

// Draws the path scaled uniformly into the box and centred there, like a stretched shape.
void FillUniform(QPainter& painter, const QPainterPath& path, const QRectF& box, const QColor& color, double opacity) {
    const QRectF bounds = path.boundingRect();
    // The smaller ratio makes the whole shape fit. The first cloud spans 134 x 52, so a 160 x 70
    // box gives min(1.19, 1.35) = 1.19 and the width decides.
    const double scale = std::min(box.width() / bounds.width(), box.height() / bounds.height());
    painter.save();
    // The painter applies these to the path in reverse order: its centre moves to the origin, is
    // scaled there, then lands on the centre of the box.
    painter.translate(box.center());
    painter.scale(scale, scale);
    painter.translate(-bounds.center());
    painter.setOpacity(opacity);
    painter.fillPath(path, color);
    painter.restore();
}

void DrawPlane(QPainter& painter, const QRectF& box) {
    struct Part {
        const char* data;
        const char* colorKey;  // null: white
        double opacity;
    };
    static const Part parts[] = {
        {"M232,38 L95,162 L103,222 L134,183 L189,222 Z", "SemiColorSecondary", 1.0},
        {"M232,38 L24,116 L95,162 Z", "SemiColorSuccess", 0.95},
        {"M95,162 L103,222 L124,177 Z", "SemiColorPrimary", 0.85},
        {"M54,116 L205,57 L95,146 Z", nullptr, 0.45},
    };
    painter.save();
    painter.translate(box.topLeft());
    painter.scale(box.width() / PlaneCanvas, box.height() / PlaneCanvas);
    for (const Part& part : parts) {
        // Keyed by the pointer, not the text, which works because the literals in the static table
        // keep their addresses. Colours are looked up again on each paint and are not part of the
        // cache.
        static QHash<const char*, QPainterPath> cache;
        auto found = cache.find(part.data);
        if (found == cache.end())
            found = cache.insert(part.data, PathFromData(QString::fromLatin1(part.data)));
        painter.setOpacity(part.opacity);
        painter.fillPath(*found, part.colorKey ? UiKit::ThemeColor(QString::fromLatin1(part.colorKey)) : QColor(Qt::white));
    }
    painter.restore();
}

}  // namespace

WordRewriteAirplaneAnimation::WordRewriteAirplaneAnimation(QWidget* parent) : QWidget(parent) {
    tick_.setInterval(FrameIntervalMs);
    connect(&tick_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

// Depends on its argument alone, so any moment can be examined without a running widget. Both
// clouds have opacity 0 at the two ends of their loop, which hides the jump from the left edge
// back to the right. At 2500 ms the first cloud is halfway, at x = 170 with opacity 0.55.
WordRewriteAirplaneAnimation::Frame WordRewriteAirplaneAnimation::FrameAt(qint64 elapsedMs) {
    Frame frame;
    const double cloud1 = LoopProgress(elapsedMs, 5000);
    frame.Cloud1 = {Interpolate({{0, 520}, {1, -180}}, cloud1), 70};
    frame.Cloud1Opacity = Interpolate({{0, 0}, {0.15, 0.55}, {0.85, 0.55}, {1, 0}}, cloud1);
    // During the first second progress stays 0, so the second cloud waits at x = 560, fully
    // transparent.
    const double cloud2 = LoopProgress(elapsedMs, 7000, 1000);
    frame.Cloud2 = {Interpolate({{0, 560}, {1, -200}}, cloud2), 190};
    frame.Cloud2Opacity = Interpolate({{0, 0}, {0.15, 0.35}, {0.85, 0.35}, {1, 0}}, cloud2);
    // First and last key are equal, here and for the dots, so the loop restarts without a jump.
    frame.PlaneOffset = Interpolate({{0, 12}, {0.5, -12}, {1, 12}}, LoopProgress(elapsedMs, 2400));
    frame.DotOpacity = Interpolate({{0, 0.25}, {0.5, 1}, {1, 0.25}}, LoopProgress(elapsedMs, 1200));
    return frame;
}

void WordRewriteAirplaneAnimation::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Restarting the clock makes each showing begin at the first frame.
    clock_.start();
    tick_.start();
}

void WordRewriteAirplaneAnimation::hideEvent(QHideEvent* event) {
    tick_.stop();
    QWidget::hideEvent(event);
}

void WordRewriteAirplaneAnimation::paintEvent(QPaintEvent*) {
    // The clock is invalid until the first show event; a widget rendered before that draws frame
    // 0.
    const Frame frame = FrameAt(clock_.isValid() ? clock_.elapsed() : 0);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipRect(rect());
    const QColor secondary = UiKit::ThemeColor(u"SemiColorSecondary");

    FillUniform(painter, Cloud1Path(), QRectF(frame.Cloud1, Cloud1Size), secondary, frame.Cloud1Opacity);
    FillUniform(painter, Cloud2Path(), QRectF(frame.Cloud2, Cloud2Size), secondary, frame.Cloud2Opacity);

    QFont titleFont = font();
    titleFont.setPixelSize(18);
    titleFont.setWeight(QFont::DemiBold);
    const QString title = QStringLiteral("Please select a document first");
    const QString hint = QStringLiteral("Supports .docx documents; the legacy .doc format is not supported yet");
    const QFontMetricsF titleMetrics(titleFont);
    const QFontMetricsF hintMetrics(font());
    // The fixed parts add up to 282 px, the two text heights come on top; the sum centres the
    // stack vertically.
    const double stackHeight =
        PlaneSize + Spacing + DotSize + Spacing + titleMetrics.height() + Spacing + hintMetrics.height();
    const double centerX = width() / 2.0;
    double y = (height() - stackHeight) / 2.0;

    // The bobbing offset goes into the plane's box only, not into y, so the dots and text below
    // stay still.
    DrawPlane(painter, QRectF(centerX - PlaneSize / 2, y + frame.PlaneOffset, PlaneSize, PlaneSize));
    y += PlaneSize + Spacing;

    painter.setOpacity(frame.DotOpacity);
    painter.setPen(Qt::NoPen);
    painter.setBrush(secondary);
    // 3 * 8 + 2 * 8 = 40, which puts the dots' left edges at -20, -4 and 12 from the centre.
    const double dotsWidth = 3 * DotSize + 2 * DotSpacing;
    for (int i = 0; i < 3; ++i)
        painter.drawEllipse(QRectF(centerX - dotsWidth / 2 + i * (DotSize + DotSpacing), y, DotSize, DotSize));
    y += DotSize + Spacing;

    // Opacity and pen persist in the painter: without resetting them the title would pulse with
    // the dots, and NoPen would leave it undrawn.
    painter.setOpacity(1);
    painter.setFont(titleFont);
    painter.setPen(secondary);
    painter.drawText(QRectF(0, y, width(), titleMetrics.height()), Qt::AlignHCenter | Qt::AlignTop, title);
    y += titleMetrics.height() + Spacing;

    painter.setOpacity(0.65);
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(QRectF(0, y, width(), hintMetrics.height()), Qt::AlignHCenter | Qt::AlignTop, hint);
}

}  // namespace TessalineQuillmere::Views
