#pragma once

#include <functional>

#include <QScrollArea>

#include "UiKit/Mvvm/ObservableCollection.h"

class QVBoxLayout;

namespace TessalineQuillmere::UiKit {

// A vertical, scrolling list with one widget per item of an ObservableCollection, made by
// an item template; it follows every change of the collection.
class ItemsView : public QScrollArea {
    Q_OBJECT
public:
    explicit ItemsView(QWidget* parent = nullptr);

    template <typename T>
    void SetItems(ObservableCollection<T>* items, std::function<QWidget*(const T&)> itemTemplate) {
        Attach(items, [items, itemTemplate](int index) { return itemTemplate(items->At(index)); },
               [items] { return items->Count(); });
    }

    int ItemCount() const;
    QWidget* ItemWidget(int index) const;

    QSize sizeHint() const override;

private:
    void Attach(CollectionNotifier* source, std::function<QWidget*(int)> make, std::function<int()> count);
    void Apply(const CollectionChange& change);
    void RemoveItem(int index);

    QWidget* panel_;
    QVBoxLayout* layout_;
    QMetaObject::Connection connection_;
    std::function<QWidget*(int)> make_;
    std::function<int()> count_;
};

}  // namespace TessalineQuillmere::UiKit
