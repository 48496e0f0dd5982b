#pragma once

#include <QPointer>
#include <QPushButton>

namespace TessalineQuillmere::UiKit {

// A push button with a theme icon before its text. Its look comes from style classes:
// appearance "Solid", "Outline" or "Borderless" (default: light fill), tone "Primary",
// "Secondary", "Tertiary", "Success", "Warning", "Danger", size "Large" or "Small", and
// "Colorful". The icon takes the colour of the text and follows theme and class changes.
// With a flyout set, a click opens that widget in a popup below the button, left edges aligned.
class IconButton : public QPushButton {
    Q_OBJECT
public:
    explicit IconButton(const QString& text = {}, const QString& iconKey = {}, QWidget* parent = nullptr);

    void SetIconKey(const QString& key);
    QString IconKey() const { return iconKey_; }

    void SetFlyout(QWidget* content);
    QWidget* Flyout() const { return flyout_; }

protected:
    bool event(QEvent* event) override;

private:
    void RefreshIcon();
    void ShowFlyout();

    QString iconKey_;
    QPointer<QWidget> flyout_;
    QWidget* popup_ = nullptr;
};

}  // namespace TessalineQuillmere::UiKit
