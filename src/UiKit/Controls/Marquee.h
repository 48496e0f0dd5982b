#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

namespace TessalineQuillmere::UiKit {

enum class MarqueeDirection { RightToLeft = 0, LeftToRight = 1 };

// One line of text that scrolls across its box without end: it enters at one edge and
// leaves at the other, Speed pixels per second. It only animates while visible.
class Marquee : public QWidget {
    Q_OBJECT
public:
    explicit Marquee(QWidget* parent = nullptr);

    void SetText(const QString& text);
    QString Text() const { return text_; }
    void SetSpeed(double pixelsPerSecond) { speed_ = pixelsPerSecond; }
    void SetDirection(MarqueeDirection direction) { direction_ = direction; }
    void SetIsRunning(bool running);
    bool IsRunning() const { return running_; }
    // Horizontal position of the text's left edge, in widget coordinates.
    double Offset() const { return offset_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void Step();
    void UpdateTimer();

    QString text_;
    double speed_ = 60;
    MarqueeDirection direction_ = MarqueeDirection::RightToLeft;
    bool running_ = true;
    double offset_ = 0;
    bool placed_ = false;
    QTimer timer_;
    QElapsedTimer clock_;
};

}  // namespace TessalineQuillmere::UiKit
