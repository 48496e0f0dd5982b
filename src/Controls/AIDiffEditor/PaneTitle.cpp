#include "Controls/AIDiffEditor/PaneTitle.h"

#include <QEvent>

#include "UiKit/Controls/ElidedLabel.h"

namespace TessalineQuillmere::Controls {

namespace {
constexpr int Spacing = 10;

// The width a label needs for its whole text on one line.
int WholeWidth(const QLabel* label) { return label->fontMetrics().horizontalAdvance(label->text()) + 1; }
}  // namespace

PaneTitle::PaneTitle(const QString& caption, const QString& count, QWidget* parent)
    : QWidget(parent), caption_(new UiKit::ElidedLabel(this)), count_(new UiKit::ElidedLabel(this)) {
    caption_->SetElideMode(Qt::ElideRight);
    count_->SetElideMode(Qt::ElideRight);
    caption_->SetText(caption);
    count_->SetText(count);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

QSize PaneTitle::sizeHint() const {
    const int height = std::max(caption_->fontMetrics().height(), count_->fontMetrics().height());
    return {WholeWidth(caption_) + Spacing + WholeWidth(count_), height};
}

QSize PaneTitle::minimumSizeHint() const {
    return {0, caption_->fontMetrics().height() + count_->fontMetrics().height()};
}

// A text set on either label asks its parent to lay it out again; the header's layout has to
// hear of the new width too.
bool PaneTitle::event(QEvent* event) {
    if (event->type() == QEvent::LayoutRequest) {
        updateGeometry();
        Arrange();
    }
    return QWidget::event(event);
}

void PaneTitle::resizeEvent(QResizeEvent*) { Arrange(); }

void PaneTitle::Arrange() {
    const int captionHeight = caption_->fontMetrics().height();
    const int countHeight = count_->fontMetrics().height();
    if (width() >= sizeHint().width()) {
        caption_->setGeometry(0, 0, WholeWidth(caption_), height());
        count_->setGeometry(WholeWidth(caption_) + Spacing, 0, WholeWidth(count_), height());
        return;
    }
    const int top = std::max(0, (height() - captionHeight - countHeight) / 2);
    caption_->setGeometry(0, top, width(), captionHeight);
    count_->setGeometry(0, top + captionHeight, width(), countHeight);
}

}  // namespace TessalineQuillmere::Controls
