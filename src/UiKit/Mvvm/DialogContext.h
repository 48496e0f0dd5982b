#pragma once

#include <QVariant>

#include "Tasks/Event.h"

namespace TessalineQuillmere::UiKit {

// What a window's view model offers to let the window close it: the view model raises
// RequestClose (with a result value); the window closes and then calls Close, after it has
// stopped listening.
class DialogContext {
public:
    virtual ~DialogContext() = default;
    virtual void Close() = 0;

    Tasks::Event<const QVariant&> RequestClose;
};

}  // namespace TessalineQuillmere::UiKit
