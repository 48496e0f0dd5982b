/*
 * Steps through a Lottie animation on a timer and rasterises the current frame into an image when
 * painting. SetSource loads the data and starts from frame 0; Advance moves frame_ on and counts
 * finished plays. UpdateTimer alone decides whether the timer runs, from the loaded animation,
 * visibility and plays left, so code that changes one of these should call it.
 */
#include "UiKit/Controls/LottiePlayer.h"

#include <cmath>

#include <QFile>
#include <QPainter>
#include <rlottie.h>

namespace TessalineQuillmere::UiKit {

LottiePlayer::LottiePlayer(QWidget* parent) : QWidget(parent) {
    connect(&timer_, &QTimer::timeout, this, &LottiePlayer::Advance);
}

// Defined here because unique_ptr needs the complete rlottie::Animation to delete it, and the
// header has just a forward declaration.
LottiePlayer::~LottiePlayer() = default;

bool LottiePlayer::SetSource(const QString& path) {
    source_ = path;
    // Dropped before loading, so a failed load leaves the player empty and not on the previous
    // animation.
    animation_.reset();
    frame_ = 0;
    playsDone_ = 0;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        // The cache key is empty so that every player owns its own animation object.
        animation_ = rlottie::Animation::loadFromData(file.readAll().toStdString(), std::string(), std::string(), false);
    }
    if (!animation_)
        qWarning("Could not load the animation %s", qUtf8Printable(path));
    UpdateTimer();
    update();
    return animation_ != nullptr;
}

int LottiePlayer::TotalFrames() const { return animation_ ? int(animation_->totalFrame()) : 0; }

QSize LottiePlayer::sizeHint() const {
    if (!animation_)
        return {120, 120};
    size_t w = 0, h = 0;
    animation_->size(w, h);
    return {int(w), int(h)};
}

void LottiePlayer::UpdateTimer() {
    // With a repeat count of 2, playsDone_ values 0, 1 and 2 allow three plays; at 3 the timer
    // stays off, even after hiding and showing again.
    if (animation_ && isVisible() && (repeatCount_ < 0 || playsDone_ <= repeatCount_)) {
        const double rate = animation_->frameRate() > 0 ? animation_->frameRate() : 30;
        // The interval is rounded to whole milliseconds: 30 frames per second gives 33 ms, 60
        // gives 17 ms.
        timer_.start(int(std::lround(1000.0 / rate)));
    } else {
        timer_.stop();
    }
}

void LottiePlayer::showEvent(QShowEvent*) { UpdateTimer(); }
void LottiePlayer::hideEvent(QHideEvent*) { UpdateTimer(); }

void LottiePlayer::Advance() {
    if (!animation_)
        return;
    if (++frame_ >= TotalFrames()) {
        ++playsDone_;
        if (repeatCount_ >= 0 && playsDone_ > repeatCount_) {
            frame_ = TotalFrames() - 1;  // rest on the last frame
            UpdateTimer();
            return;
        }
        frame_ = 0;
    }
    update();
}

void LottiePlayer::paintEvent(QPaintEvent*) {
    if (!animation_ || width() <= 0 || height() <= 0)
        return;
    const qreal ratio = devicePixelRatioF();
    // The buffer is in device pixels for sharp output: a 120 x 120 widget at ratio 1.5 renders 180
    // x 180.
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    if (frameImage_.size() != pixels)
        frameImage_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels and a reused one still holds the previous frame.
    frameImage_.fill(Qt::transparent);
    // rlottie writes premultiplied ARGB in native byte order, which is this QImage format.
    rlottie::Surface surface(reinterpret_cast<uint32_t*>(frameImage_.bits()), size_t(pixels.width()),
                             size_t(pixels.height()), size_t(frameImage_.bytesPerLine()));
    animation_->renderSync(size_t(frame_), surface, true);
    // Makes drawImage map the device pixels back to the widget's logical size.
    frameImage_.setDevicePixelRatio(ratio);
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), frameImage_);
}

}  // namespace TessalineQuillmere::UiKit
