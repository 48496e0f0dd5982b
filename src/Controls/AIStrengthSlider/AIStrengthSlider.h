#pragma once

#include <array>

#include <QColor>
#include <QWidget>

namespace TessalineQuillmere::Controls {

// The ten-step rewrite-strength control: a header ("⚡ Strength"), a separator, and a track
// with a round thumb above ten ticks labelled "1" to "10". Value 0..9 sits on the tick
// labelled Value + 1, and the whole control is tinted by the level, from green to red.
// The user sets the level by pressing or dragging on the track.
class AIStrengthSlider : public QWidget {
    Q_OBJECT
public:
    static constexpr int DefaultValue = 8;
    static constexpr int Levels = 10;
    static constexpr double ThumbSize = 18;

    explicit AIStrengthSlider(QWidget* parent = nullptr);

    int Value() const { return value_; }
    // Coerced into 0..9; recolours the control and moves the thumb.
    void SetValue(int value);

    static const std::array<QString, Levels>& Labels();
    static QColor LevelBackground(int value);
    static QColor LevelBorder(int value);
    // The level a pointer at x (relative to a track of the given width) selects, or -1
    // when the track is too narrow to take input.
    static int LevelAt(double x, double trackWidth);

    // Laid-out state, for the views and tests that check it.
    QWidget* TrackCanvas() const { return trackCanvas_; }
    double ThumbLeft() const;
    const std::array<double, Levels>& TickCentres() const { return tickCentres_; }
    const std::array<double, Levels>& TickLabelLefts() const { return labelLefts_; }
    QColor TickLabelColor() const { return tickLabelColor_; }
    QColor TickMarkColor() const { return tickMarkColor_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void ValueChanged(int value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void InitTicks();
    void OnLayoutUpdated();
    void PositionThumb();
    void PositionTicks();
    void UpdateColor();
    void UpdateTickColors();
    void ApplyPointer(double x);
    QColor Resource(const char* key) const;

    int value_ = DefaultValue;
    QWidget* header_;
    QWidget* trackCanvas_;
    QWidget* thumb_;
    QWidget* tickCanvas_;
    double lastTrackWidth_ = -1;
    bool dragging_ = false;
    std::array<double, Levels> tickCentres_{};
    std::array<double, Levels> labelLefts_{};
    QColor background_;
    QColor border_;
    QColor tickLabelColor_;
    QColor tickMarkColor_;
};

}  // namespace TessalineQuillmere::Controls
