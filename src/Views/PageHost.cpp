/*
 * Keeps page views in a stacked layout and switches between them; a null view hides the current
 * one, and Content then gives null.
 */
#include "Views/PageHost.h"

#include <QStackedLayout>

namespace TessalineQuillmere::Views {

PageHost::PageHost(QWidget* parent) : QWidget(parent), stack_(new QStackedLayout(this)) {
    stack_->setContentsMargins(0, 0, 0, 0);
}

void PageHost::SetContent(QWidget* view) {
    if (!view) {
        if (QWidget* shown = stack_->currentWidget())
            shown->hide();
        return;
    }
    if (stack_->indexOf(view) < 0)
        stack_->addWidget(view);
    stack_->setCurrentWidget(view);
    // Needed after a null call: setCurrentWidget does nothing for a view that is already current,
    // so it would stay hidden.
    view->show();
}

QWidget* PageHost::Content() const {
    QWidget* shown = stack_->currentWidget();
    return shown && shown->isVisibleTo(this) ? shown : nullptr;
}

}  // namespace TessalineQuillmere::Views
