#pragma once

#include <QWidget>

namespace TessalineQuillmere::UiKit {

// A progress bar drawn as a ring: a track circle and an arc from the top, clockwise, with
// the percentage (whole number and "%") in the middle when ShowProgressText is on. The arc's
// colour is a theme key ("SemiColorPrimary" by default).
class ProgressRing : public QWidget {
    Q_OBJECT
public:
    explicit ProgressRing(QWidget* parent = nullptr);

    void SetRange(double minimum, double maximum);
    void SetValue(double value);
    double Value() const { return value_; }
    // The fraction shown, 0..1 (values outside the range are held at its ends).
    double Fraction() const;
    void SetThickness(int thickness);
    void SetShowProgressText(bool show);
    QString ProgressText() const;
    void SetColorKey(const QString& key);

    QSize sizeHint() const override { return {80, 80}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double minimum_ = 0;
    double maximum_ = 100;
    double value_ = 0;
    int thickness_ = 8;
    bool showText_ = true;
    QString colorKey_ = QStringLiteral("SemiColorPrimary");
};

}  // namespace TessalineQuillmere::UiKit
