#pragma once

#include <QVariant>

#include "UiKit/Mvvm/ObservableObject.h"

namespace TessalineQuillmere::UiKit {

// What a button executes. The parameter is whatever the invoker passes (the file picker
// passes the accepted file); commands that need none ignore it.
class Command : public ObservableObject {
    Q_OBJECT
public:
    using ObservableObject::ObservableObject;

    virtual bool CanExecute(const QVariant& parameter = {}) const = 0;
    virtual void Execute(const QVariant& parameter = {}) = 0;

    // Tells bound buttons to ask CanExecute again; may be called from any thread.
    void NotifyCanExecuteChanged() { emit CanExecuteChanged(); }

signals:
    void CanExecuteChanged();
};

}  // namespace TessalineQuillmere::UiKit
