#pragma once

#include <QAbstractButton>
#include <QUrl>

namespace TessalineQuillmere::UiKit {

// A text link that opens its address in the system browser. Style classes: "WithIcon" adds
// an outward-arrow icon after the text, "Underline" underlines it. The text colour is a theme
// key (default "SemiColorLink") and follows the theme.
class HyperlinkButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit HyperlinkButton(const QString& text = {}, const QUrl& url = {}, QWidget* parent = nullptr);

    void SetUrl(const QUrl& url) { url_ = url; }
    QUrl Url() const { return url_; }
    void SetColorKey(const QString& key);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QUrl url_;
    QString colorKey_ = QStringLiteral("SemiColorLink");
};

}  // namespace TessalineQuillmere::UiKit
