/*
 * Moves a line of text by elapsed time and wraps it round at the edges. The timer drives Step,
 * which updates offset_ and asks for a repaint; paintEvent just draws at that offset. UpdateTimer
 * runs the timer while the marquee is both switched on and visible.
 */
#include "UiKit/Controls/Marquee.h"

#include <QPainter>

namespace TessalineQuillmere::UiKit {

Marquee::Marquee(QWidget* parent) : QWidget(parent) {
    timer_.setInterval(16);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &Marquee::Step);
}

void Marquee::SetText(const QString& text) {
    text_ = text;
    // Makes the next Step start the new text at its entry edge.
    placed_ = false;
    update();
}

void Marquee::SetIsRunning(bool running) {
    running_ = running;
    UpdateTimer();
}

QSize Marquee::sizeHint() const { return {200, fontMetrics().height() + 4}; }

void Marquee::UpdateTimer() {
    if (running_ && isVisible()) {
        if (!timer_.isActive()) {
            // Restarted just when the timer was idle, so a pause does not count as travel time and
            // the text does not jump on return.
            clock_.start();
            timer_.start();
        }
    } else {
        timer_.stop();
    }
}

void Marquee::showEvent(QShowEvent*) { UpdateTimer(); }
void Marquee::hideEvent(QHideEvent*) { UpdateTimer(); }

void Marquee::Step() {
    const double seconds = clock_.restart() / 1000.0;
    const int textWidth = fontMetrics().horizontalAdvance(text_);
    if (!placed_) {
        offset_ = direction_ == MarqueeDirection::RightToLeft ? width() : -textWidth;
        placed_ = true;
    }
    // Real elapsed time sets the distance, so late ticks do not slow the text: 16 ms at 60 px per
    // second is 0.96 px.
    const double delta = speed_ * seconds;
    if (direction_ == MarqueeDirection::RightToLeft) {
        offset_ -= delta;
        // In a 200 px box an 80 px text runs from 200 to just past -80, fully out of sight, before
        // it re-enters.
        if (offset_ < -textWidth)
            offset_ = width();
    } else {
        offset_ += delta;
        if (offset_ > width())
            offset_ = -textWidth;
    }
    update();
}

void Marquee::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(palette().color(QPalette::WindowText));
    const double x = placed_ ? offset_ : 0;
    painter.drawText(QRectF(x, 0, fontMetrics().horizontalAdvance(text_) + 2, height()),
                     Qt::AlignVCenter | Qt::AlignLeft, text_);
}

}  // namespace TessalineQuillmere::UiKit
