#pragma once

#include <QWidget>

namespace TessalineQuillmere::UiKit {

enum class BadgeCorner { TopLeft = 0, TopRight = 1, BottomLeft = 2, BottomRight = 3 };

// A content widget with a small count pill on one corner. The pill shows Header and hides
// when the header is empty. Tone by style class: "Danger" (default), "Primary", "Success",
// "Warning". Its contents margins are its outer margin: a hidden badge leaves no gap.
class Badge : public QWidget {
    Q_OBJECT
public:
    explicit Badge(QWidget* parent = nullptr);

    void SetContent(QWidget* content);
    QWidget* Content() const { return content_; }
    void SetHeader(const QString& header);
    QString Header() const { return header_; }
    void SetCornerPosition(BadgeCorner corner);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QRect PillRect() const;
    QMargins Reserve() const;

    QWidget* content_ = nullptr;
    QString header_;
    BadgeCorner corner_ = BadgeCorner::TopRight;
};

}  // namespace TessalineQuillmere::UiKit
