#pragma once

#include <functional>

#include "UiKit/Mvvm/Command.h"

namespace TessalineQuillmere::UiKit {

// A synchronous command over a function, with an optional can-execute condition.
class RelayCommand : public Command {
    Q_OBJECT
public:
    explicit RelayCommand(std::function<void()> execute, std::function<bool()> canExecute = {},
                          QObject* parent = nullptr);

    bool CanExecute(const QVariant& parameter = {}) const override;
    void Execute(const QVariant& parameter = {}) override;

private:
    std::function<void()> execute_;
    std::function<bool()> canExecute_;
};

}  // namespace TessalineQuillmere::UiKit
