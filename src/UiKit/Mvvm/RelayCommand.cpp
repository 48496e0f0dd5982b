/*
 * Adapts two stored functions to the command interface, dropping the parameter; an empty condition
 * means always executable, and Execute doesn't consult the condition itself.
 */
#include "UiKit/Mvvm/RelayCommand.h"

namespace TessalineQuillmere::UiKit {

RelayCommand::RelayCommand(std::function<void()> execute, std::function<bool()> canExecute, QObject* parent)
    : Command(parent), execute_(std::move(execute)), canExecute_(std::move(canExecute)) {}

bool RelayCommand::CanExecute(const QVariant&) const { return !canExecute_ || canExecute_(); }

void RelayCommand::Execute(const QVariant&) { execute_(); }

}  // namespace TessalineQuillmere::UiKit
