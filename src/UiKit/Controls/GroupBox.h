#pragma once

#include <QColor>
#include <QMargins>
#include <QWidget>

class QVBoxLayout;

namespace TessalineQuillmere::UiKit {

// A rounded box with a header above its content. The border may have a different thickness
// on each side; HeaderSpacing is the gap between header and content. The border colour is a
// theme key (it follows the theme) or a fixed colour.
class GroupBox : public QWidget {
    Q_OBJECT
public:
    explicit GroupBox(QWidget* parent = nullptr);

    void SetHeader(QWidget* header);
    void SetContent(QWidget* content);
    QWidget* Header() const { return header_; }
    QWidget* Content() const { return content_; }

    void SetBorderColorKey(const QString& key);
    void SetBorderThickness(const QMargins& thickness);
    void SetCornerRadius(int radius);
    void SetPadding(const QMargins& padding);
    void SetHeaderSpacing(int spacing);
    int HeaderSpacing() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void UpdateMargins();

    QVBoxLayout* layout_;
    QWidget* header_ = nullptr;
    QWidget* content_ = nullptr;
    QString borderKey_ = QStringLiteral("SemiColorBorder");
    QMargins thickness_{1, 1, 1, 1};
    QMargins padding_{12, 10, 12, 12};
    int radius_ = 12;
};

}  // namespace TessalineQuillmere::UiKit
