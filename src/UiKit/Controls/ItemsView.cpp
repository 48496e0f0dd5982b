#include "UiKit/Controls/ItemsView.h"

#include <QScrollBar>
#include <QVBoxLayout>

namespace TessalineQuillmere::UiKit {

ItemsView::ItemsView(QWidget* parent) : QScrollArea(parent), panel_(new QWidget), layout_(new QVBoxLayout(panel_)) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    panel_->setAutoFillBackground(false);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(2);
    layout_->addStretch(1);
    setWidget(panel_);
}

void ItemsView::Attach(CollectionNotifier* source, std::function<QWidget*(int)> make, std::function<int()> count) {
    disconnect(connection_);
    make_ = std::move(make);
    count_ = std::move(count);
    connection_ = connect(source, &CollectionNotifier::CollectionChanged, this, &ItemsView::Apply);
    Apply({CollectionChange::Kind::Reset, 0, count_()});
}

int ItemsView::ItemCount() const { return layout_->count() - 1; }  // the last entry is the stretch

QWidget* ItemsView::ItemWidget(int index) const { return layout_->itemAt(index)->widget(); }

void ItemsView::Apply(const CollectionChange& change) {
    switch (change.Action) {
    case CollectionChange::Kind::Add:
        for (int i = 0; i < change.Count; ++i)
            layout_->insertWidget(change.Index + i, make_(change.Index + i));
        break;
    case CollectionChange::Kind::Remove:
        for (int i = 0; i < change.Count; ++i)
            RemoveItem(change.Index);
        break;
    case CollectionChange::Kind::Reset:
        while (ItemCount() > 0)
            RemoveItem(0);
        for (int i = 0; i < count_(); ++i)
            layout_->insertWidget(i, make_(i));
        break;
    }
    updateGeometry();
}

void ItemsView::RemoveItem(int index) {
    // The layout hands over its entry for the widget; both are ours to delete.
    QLayoutItem* item = layout_->takeAt(index);
    delete item->widget();
    delete item;
}

QSize ItemsView::sizeHint() const {
    // As tall as the items (up to the maximum height the owner sets), so short lists need
    // no scrolling. Items that wrap are measured at the width they get: the fixed width the
    // owner sets, or else their own.
    const QSize panel = panel_->sizeHint();
    const int frame = 2 * frameWidth();
    const int itemsWidth = minimumWidth() == maximumWidth() ? maximumWidth() - frame : panel.width();
    const int itemsHeight = panel_->hasHeightForWidth() ? panel_->heightForWidth(itemsWidth) : panel.height();
    return {panel.width() + verticalScrollBar()->sizeHint().width() + frame, std::min(itemsHeight + frame, maximumHeight())};
}

}  // namespace TessalineQuillmere::UiKit
