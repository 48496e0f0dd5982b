#include "UiKit/Controls/ItemsView.h"

#include <QScrollBar>
#include <QVBoxLayout>

namespace TessalineQuillmere::UiKit {

ItemsView::ItemsView(QWidget* parent) : QScrollArea(parent), panel_(new QWidget), layout_(new QVBoxLayout(panel_)) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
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
            delete layout_->takeAt(change.Index)->widget();
        break;
    case CollectionChange::Kind::Reset:
        while (ItemCount() > 0)
            delete layout_->takeAt(0)->widget();
        for (int i = 0; i < count_(); ++i)
            layout_->insertWidget(i, make_(i));
        break;
    }
    updateGeometry();
}

QSize ItemsView::sizeHint() const {
    // As tall as the items (up to the maximum height the owner sets), so short lists need
    // no scrolling.
    const QSize panel = panel_->sizeHint();
    return {panel.width() + verticalScrollBar()->sizeHint().width(), std::min(panel.height() + 2, maximumHeight())};
}

}  // namespace TessalineQuillmere::UiKit
