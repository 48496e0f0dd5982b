#pragma once

#include <memory>

#include <QImage>
#include <QTimer>
#include <QWidget>

namespace rlottie {
class Animation;
}

namespace TessalineQuillmere::UiKit {

// Plays a Lottie animation (JSON, read from a file or a ":/" resource) with rlottie, scaled
// to fit and centred. RepeatCount -1 loops forever; n plays it n more times after the first.
// It renders only while visible.
class LottiePlayer : public QWidget {
    Q_OBJECT
public:
    explicit LottiePlayer(QWidget* parent = nullptr);
    ~LottiePlayer() override;

    // Returns false (and shows nothing) when the file cannot be read or parsed.
    bool SetSource(const QString& path);
    QString Source() const { return source_; }
    void SetRepeatCount(int count) { repeatCount_ = count; }
    int RepeatCount() const { return repeatCount_; }

    bool IsLoaded() const { return animation_ != nullptr; }
    bool IsPlaying() const { return timer_.isActive(); }
    int CurrentFrame() const { return frame_; }
    int TotalFrames() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void Advance();
    void UpdateTimer();

    QString source_;
    std::unique_ptr<rlottie::Animation> animation_;
    QTimer timer_;
    QImage frameImage_;
    int frame_ = 0;
    int repeatCount_ = -1;
    int playsDone_ = 0;
};

}  // namespace TessalineQuillmere::UiKit
