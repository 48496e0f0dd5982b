#pragma once

#include <QIcon>
#include <QWidget>

namespace TessalineQuillmere::UiKit {

// A two-part label, header on the left and content on the right ("V | 1.0",
// "⚡ 12 | words/s"), each text in the case it is given. Style classes: "ForTheBadge" (bold
// and spaced, the header dark and the content in the primary colour) and "FlatSquare" (plain
// grey and blue halves).
class DualBadge : public QWidget {
    Q_OBJECT
public:
    explicit DualBadge(QWidget* parent = nullptr);

    void SetHeader(const QString& header);
    QString Header() const { return header_; }
    void SetContent(const QString& content);
    QString Content() const { return content_; }
    // A theme icon drawn before the header, in the colour of the given theme key.
    void SetIcon(const QString& iconKey, const QString& colorKey);
    void SetCornerRadius(int radius);
    // The width asked for when the row has room (the content half takes the extra); in a
    // short row the badge gives it up, down to the width its texts need.
    void SetPreferredWidth(int width);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont PartFont() const;
    int HeaderWidth() const;

    QString header_;
    QString content_;
    QString iconKey_;
    QString iconColorKey_;
    int radius_ = 4;
    int preferredWidth_ = 0;
};

}  // namespace TessalineQuillmere::UiKit
