#pragma once

#include <QList>
#include <QObject>

#include "Models/AnnouncementInfo.h"

namespace TessalineQuillmere::ViewModels {

// The notices list as the main window shows it: one object for the life of the view model,
// only ever refilled. Changed on the UI thread; the list view rebuilds on Reset and Added.
class AnnouncementCollection : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    const QList<Models::AnnouncementInfo>& Items() const { return items_; }
    qsizetype Count() const { return items_.size(); }

    void Clear() {
        items_.clear();
        emit Reset();
    }

    void Add(Models::AnnouncementInfo item) {
        items_.append(std::move(item));
        emit Added(items_.size() - 1);
    }

signals:
    void Reset();
    void Added(qsizetype index);

private:
    QList<Models::AnnouncementInfo> items_;
};

}  // namespace TessalineQuillmere::ViewModels
