#pragma once

#include <QWidget>

namespace TessalineQuillmere::UiKit {

// A row of stars showing a value from 0 to Count, in whole or half stars. When enabled the
// user picks a value by clicking (halves when AllowHalf; clicking the current value clears it
// when AllowClear); disabled, it only displays. Style class "Small" draws smaller stars.
class Rating : public QWidget {
    Q_OBJECT
public:
    explicit Rating(QWidget* parent = nullptr);

    void SetCount(int count);
    int Count() const { return count_; }
    void SetAllowHalf(bool allow) { allowHalf_ = allow; update(); }
    void SetAllowClear(bool allow) { allowClear_ = allow; }
    // Values are kept within 0..Count and shown rounded to the nearest half or whole star.
    void SetValue(double value);
    double Value() const { return value_; }
    void SetDefaultValue(double value) { defaultValue_ = value; }
    double DefaultValue() const { return defaultValue_; }
    // The value as drawn: rounded to halves (or wholes without AllowHalf).
    double DisplayedValue() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    void ValueChanged(double value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    int StarSize() const;
    double ValueAt(double x) const;

    int count_ = 5;
    bool allowHalf_ = false;
    bool allowClear_ = true;
    double value_ = 0;
    double defaultValue_ = 0;
    double hover_ = -1;
};

}  // namespace TessalineQuillmere::UiKit
