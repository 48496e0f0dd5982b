#pragma once

#include <QWidget>

namespace TessalineQuillmere::UiKit {

class TitleBar;

// A top-level window whose client area extends into the title bar: the content fills the
// whole window and the title bar (LeftContent, drag area, RightContent, minimise, maximise
// and close)
// lies over its top edge. Dragging the free part of the title bar moves the window, a double
// click maximises it, and the window edges resize it.
class Window : public QWidget {
    Q_OBJECT
public:
    explicit Window(QWidget* parent = nullptr);

    void SetContent(QWidget* content);
    QWidget* Content() const { return content_; }
    // The area at the left of the title bar (a title, a logo), shown at its full width.
    void SetLeftContent(QWidget* content);
    // The area at the right of the title bar, before the caption buttons. In a narrow window
    // it shrinks towards its minimum width rather than run over the left content.
    void SetRightContent(QWidget* content);
    QWidget* RightContent() const { return rightContent_; }
    int TitleBarHeight() const;
    void SetResizable(bool resizable) { resizable_ = resizable; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Qt::Edges EdgesAt(const QPoint& windowPos) const;

    QWidget* content_ = nullptr;
    QWidget* rightContent_ = nullptr;
    TitleBar* titleBar_;
    bool resizable_ = true;
};

}  // namespace TessalineQuillmere::UiKit
