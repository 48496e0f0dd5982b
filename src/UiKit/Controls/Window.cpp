/*
 * Provides a top-level window without a system frame that draws its own background, border and
 * caption buttons. The content fills the whole window and the title bar lies on top of it, so the
 * bar is raised again whenever the content or the size changes. Moving starts in the title bar and
 * resizing in an application-wide event filter; both are handed to the windowing system through
 * the native window handle.
 */
#include "UiKit/Controls/Window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

#include "UiKit/Theme/ThemeColors.h"
#include "UiKit/ThemeVariant.h"

namespace TessalineQuillmere::UiKit {

namespace {

constexpr int ResizeBorder = 5;

enum class Caption { Minimize, Maximize, Close };

// A caption button that paints its own symbol around its centre. At 46 by 32 the centre is (23,
// 16), so the minimize line runs from x = 18 to x = 28.
class CaptionButton : public QAbstractButton {
public:
    CaptionButton(Caption kind, QWidget* parent) : QAbstractButton(parent), kind_(kind) {
        setFixedSize(46, 32);
        setToolTip(kind == Caption::Minimize ? QStringLiteral("Minimize")
                   : kind == Caption::Maximize ? QStringLiteral("Maximize")
                                                : QStringLiteral("Close"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool hot = underMouse() || isDown();
        if (hot)
            painter.fillRect(rect(), kind_ == Caption::Close ? QColor("#E5484D") : ThemeColor(u"SemiColorFill1"));
        painter.setPen(QPen(hot && kind_ == Caption::Close ? QColor(Qt::white) : ThemeColor(u"SemiColorText1"), 1.2));
        const QPointF c = QRectF(rect()).center();
        switch (kind_) {
        case Caption::Minimize:
            painter.drawLine(QPointF(c.x() - 5, c.y()), QPointF(c.x() + 5, c.y()));
            break;
        case Caption::Maximize:
            // A maximized window gets the restore symbol: an 8 by 8 square, with the top and right
            // sides of a second one showing behind it, shifted by 2 pixels right and up.
            if (window()->isMaximized()) {
                painter.drawRect(QRectF(c.x() - 5, c.y() - 3, 8, 8));
                painter.drawPolyline(QPolygonF({{c.x() - 3, c.y() - 5}, {c.x() + 5, c.y() - 5}, {c.x() + 5, c.y() + 3}}));
            } else {
                painter.drawRect(QRectF(c.x() - 5, c.y() - 5, 10, 10));
            }
            break;
        case Caption::Close:
            painter.drawLine(QPointF(c.x() - 5, c.y() - 5), QPointF(c.x() + 5, c.y() + 5));
            painter.drawLine(QPointF(c.x() + 5, c.y() - 5), QPointF(c.x() - 5, c.y() + 5));
            break;
        }
    }
    // underMouse() decides the highlight, so entering and leaving must each trigger a repaint.
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }

private:
    Caption kind_;
};

}  // namespace

// The strip over the top of the window; its free space moves the window.
class TitleBar : public QWidget {
public:
    explicit TitleBar(QWidget* window) : QWidget(window) {
        layout_ = new QHBoxLayout(this);
        layout_->setContentsMargins(0, 0, 0, 0);
        layout_->setSpacing(0);
        left_ = new QHBoxLayout;
        right_ = new QHBoxLayout;
        layout_->addLayout(left_);
        layout_->addStretch(1);
        layout_->addLayout(right_);
        auto* captions = new QHBoxLayout;
        captions->setSpacing(0);
        auto* minimize = new CaptionButton(Caption::Minimize, this);
        auto* maximize = new CaptionButton(Caption::Maximize, this);
        auto* close = new CaptionButton(Caption::Close, this);
        connect(minimize, &QAbstractButton::clicked, window, &QWidget::showMinimized);
        connect(maximize, &QAbstractButton::clicked, this, [this] { ToggleMaximized(); });
        connect(close, &QAbstractButton::clicked, window, &QWidget::close);
        captions->addWidget(minimize);
        captions->addWidget(maximize);
        captions->addWidget(close);
        layout_->addLayout(captions);
        // Keeps the buttons at the top edge when taller content stretches the bar beyond their 32
        // pixels.
        layout_->setAlignment(captions, Qt::AlignTop);
    }

    // The left content keeps its width; the right content gets what is left between it and
    // the caption buttons, down to its minimum, so the two never overlap.
    void SetLeftContent(QWidget* content) { Place(left_, leftContent_, content, QSizePolicy::Fixed); }
    void SetRightContent(QWidget* content) { Place(right_, rightContent_, content, QSizePolicy::Preferred); }

    void ToggleMaximized() { window()->isMaximized() ? window()->showNormal() : window()->showMaximized(); }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        // The handle is null until the native window exists. Presses accepted by a child, such as
        // a caption button, do not get here and so do not move the window.
        if (event->button() == Qt::LeftButton && window()->windowHandle())
            window()->windowHandle()->startSystemMove();
    }
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton)
            ToggleMaximized();
    }

private:
    // The slot owns its widget: the old one is deleted, which also takes it out of the layout, and
    // null just leaves the slot empty. The pointer comes by reference so that the matching field
    // is updated too.
    static void Place(QHBoxLayout* slot, QWidget*& current, QWidget* content, QSizePolicy::Policy horizontal) {
        delete current;
        current = content;
        if (!content)
            return;
        content->setSizePolicy(horizontal, content->sizePolicy().verticalPolicy());
        slot->addWidget(content, 0, Qt::AlignTop);
    }

    QHBoxLayout* layout_;
    QHBoxLayout* left_;
    QHBoxLayout* right_;
    QWidget* leftContent_ = nullptr;
    QWidget* rightContent_ = nullptr;
};

Window::Window(QWidget* parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), titleBar_(new TitleBar(this)) {
    // Hover events reach the window even while the pointer is over a child that does not track the
    // mouse; eventFilter needs them to keep the cursor right there.
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
    // Installed on the application, the filter sees the events of every widget, including those
    // added to the content later, without having to be installed on each.
    qApp->installEventFilter(this);
    connect(&ThemeManager::Instance(), &ThemeManager::Changed, this, qOverload<>(&QWidget::update));
}

// Takes ownership of the content and deletes the previous one; null leaves the window empty.
void Window::SetContent(QWidget* content) {
    delete content_;
    content_ = content;
    if (content) {
        content->setParent(this);
        // setParent() hides a widget, so it has to be shown again.
        content->show();
        // A newly added child is stacked on top and would otherwise cover the title bar.
        titleBar_->raise();
    }
    // Called directly as the layout step, which is why resizeEvent must not use its argument. The
    // setters below do the same, because new title bar content can change the bar's height.
    resizeEvent(nullptr);
}

void Window::SetLeftContent(QWidget* content) {
    titleBar_->SetLeftContent(content);
    resizeEvent(nullptr);
}

void Window::SetRightContent(QWidget* content) {
    rightContent_ = content;
    titleBar_->SetRightContent(content);
    resizeEvent(nullptr);
}

// The bar grows with its content: a size hint of 48 gives 48, while anything below 32 still gives
// 32, the height of the caption buttons.
int Window::TitleBarHeight() const { return std::max(32, titleBar_->sizeHint().height()); }

void Window::resizeEvent(QResizeEvent*) {
    if (content_)
        content_->setGeometry(rect());
    titleBar_->setGeometry(0, 0, width(), TitleBarHeight());
    titleBar_->raise();
}

void Window::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), ThemeColor(u"SemiColorBackground0"));
    if (!isMaximized()) {
        painter.setPen(ThemeColor(u"Divider"));
        // A one-pixel outline extends one pixel past its rectangle at the right and bottom, so the
        // rectangle is reduced by one to keep those sides visible.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

// Takes a point in window coordinates. In a window 800 wide, x from 0 to 4 is the left edge and
// from 795 the right one; a corner such as (2, 3) sets both Left and Top. A maximized or
// fixed-size window has no edges, so the filter neither resizes it nor shows a resize cursor.
Qt::Edges Window::EdgesAt(const QPoint& p) const {
    Qt::Edges edges;
    if (!resizable_ || isMaximized())
        return edges;
    if (p.x() < ResizeBorder)
        edges |= Qt::LeftEdge;
    if (p.x() >= width() - ResizeBorder)
        edges |= Qt::RightEdge;
    if (p.y() < ResizeBorder)
        edges |= Qt::TopEdge;
    if (p.y() >= height() - ResizeBorder)
        edges |= Qt::BottomEdge;
    return edges;
}

// The edges are covered by the content, so resizing is handled for every widget of this
// window here rather than in the window's own mouse handlers.
bool Window::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    // This runs for all events of the application, so the cheap type test comes first. Objects
    // that are not widgets, such as the native QWindow, also receive mouse events and must be
    // ruled out before the cast below.
    if ((type != QEvent::MouseMove && type != QEvent::MouseButtonPress && type != QEvent::HoverMove) ||
        !watched->isWidgetType())
        return false;
    auto* widget = static_cast<QWidget*>(watched);
    // Dialogs and popups have a window() of their own and are left alone.
    if (widget->window() != this)
        return false;
    // A hover event is not a QMouseEvent, so the cast depends on the type. Going through global
    // coordinates makes the position independent of which child was hit.
    const QPoint globalPos = type == QEvent::HoverMove
                                 ? widget->mapToGlobal(static_cast<QHoverEvent*>(event)->position().toPoint())
                                 : static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
    const Qt::Edges edges = EdgesAt(mapFromGlobal(globalPos));
    if (type == QEvent::MouseButtonPress) {
        if (edges && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && windowHandle()) {
            windowHandle()->startSystemResize(edges);
            // Consuming the press keeps the widget underneath from reacting as well; at y = 2 the
            // title bar would otherwise start a move.
            return true;
        }
        return false;
    }
    // Corners are compared exactly and come first, since the single-edge tests further down would
    // match them too. The cursor is set on the window, and children without a cursor of their own
    // inherit it.
    if (edges == (Qt::LeftEdge | Qt::TopEdge) || edges == (Qt::RightEdge | Qt::BottomEdge))
        setCursor(Qt::SizeFDiagCursor);
    else if (edges == (Qt::RightEdge | Qt::TopEdge) || edges == (Qt::LeftEdge | Qt::BottomEdge))
        setCursor(Qt::SizeBDiagCursor);
    else if (edges & (Qt::LeftEdge | Qt::RightEdge))
        setCursor(Qt::SizeHorCursor);
    else if (edges & (Qt::TopEdge | Qt::BottomEdge))
        setCursor(Qt::SizeVerCursor);
    else
        unsetCursor();
    return false;
}

}  // namespace TessalineQuillmere::UiKit
