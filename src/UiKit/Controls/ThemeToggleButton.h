#pragma once

#include <QAbstractButton>

namespace TessalineQuillmere::UiKit {

// A round button that switches the application between its light and dark variant
// (ThemeManager); it shows the sun in light mode and the moon in dark mode.
class ThemeToggleButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit ThemeToggleButton(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {32, 32}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
};

}  // namespace TessalineQuillmere::UiKit
