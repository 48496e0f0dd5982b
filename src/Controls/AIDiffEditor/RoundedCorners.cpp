/*
 * Covers the parent with a mouse-transparent overlay that paints over its corners. An event filter
 * on the parent keeps the overlay at full size and on top. The parent must not be null, since the
 * constructor uses it at once.
 */
#include "Controls/AIDiffEditor/RoundedCorners.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

namespace TessalineQuillmere::Controls {

RoundedCorners::RoundedCorners(QWidget* parent, qreal radius) : QWidget(parent), radius_(radius) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    parent->installEventFilter(this);
    setGeometry(parent->rect());
}

bool RoundedCorners::eventFilter(QObject* watched, QEvent* event) {
    // A child added later would be stacked above the overlay, so it is raised again then as well
    // as on resize.
    if (watched == parentWidget() && (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded)) {
        setGeometry(parentWidget()->rect());
        raise();
    }
    // The parent still has to handle its own events.
    return false;
}

void RoundedCorners::paintEvent(QPaintEvent*) {
    const QWidget* behind = parentWidget()->parentWidget();
    const QColor outside = behind ? behind->palette().color(behind->backgroundRole())
                                  : parentWidget()->palette().color(QPalette::Window);
    QPainterPath corners;
    corners.addRect(rect());
    // Subtracting the rounded shape from the full rectangle leaves just the four corner pieces.
    QPainterPath inside;
    inside.addRoundedRect(QRectF(rect()), radius_, radius_);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(corners.subtracted(inside), outside);
}

}  // namespace TessalineQuillmere::Controls
