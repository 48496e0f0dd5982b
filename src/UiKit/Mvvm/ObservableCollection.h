#pragma once

#include <utility>

#include <QList>
#include <QObject>

namespace TessalineQuillmere::UiKit {

struct CollectionChange {
    enum class Kind { Add, Remove, Reset };
    Kind Action = Kind::Reset;
    int Index = 0;  // first affected position (Add, Remove)
    int Count = 0;  // number of affected items (Add, Remove)
};

// The signal half of ObservableCollection (a template cannot carry signals itself).
class CollectionNotifier : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void CollectionChanged(const TessalineQuillmere::UiKit::CollectionChange& change);
};

// A list that tells its views about every change. Used on the UI thread only.
template <typename T>
class ObservableCollection : public CollectionNotifier {
public:
    using CollectionNotifier::CollectionNotifier;

    const QList<T>& Items() const { return items_; }
    int Count() const { return int(items_.size()); }
    bool IsEmpty() const { return items_.isEmpty(); }
    const T& At(int index) const { return items_.at(index); }

    void Add(T item) { Insert(Count(), std::move(item)); }
    void Insert(int index, T item) {
        items_.insert(index, std::move(item));
        emit CollectionChanged({CollectionChange::Kind::Add, index, 1});
    }
    void RemoveAt(int index) {
        items_.removeAt(index);
        emit CollectionChanged({CollectionChange::Kind::Remove, index, 1});
    }
    void Clear() { Reset({}); }
    // Replaces everything at once, with one Reset notification.
    void Reset(QList<T> items) {
        items_ = std::move(items);
        emit CollectionChanged({CollectionChange::Kind::Reset, 0, Count()});
    }

private:
    QList<T> items_;
};

}  // namespace TessalineQuillmere::UiKit
