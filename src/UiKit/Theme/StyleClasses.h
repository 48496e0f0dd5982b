#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace TessalineQuillmere::UiKit {

// Style classes ("Large", "Danger", "Success", ...) as the application style sheet matches
// them: the dynamic property "styleClass", a string list. Changing them re-polishes the
// widget so the new look shows at once.
void SetStyleClasses(QWidget* widget, const QStringList& classes);
void SetStyleClass(QWidget* widget, const QString& styleClass, bool present);
bool HasStyleClass(const QWidget* widget, const QString& styleClass);
QStringList StyleClasses(const QWidget* widget);

}  // namespace TessalineQuillmere::UiKit
