#pragma once

#include <functional>

#include <QList>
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

// Runs a re-polish (a class change, a new application style sheet) and gives the widgets back
// the fonts they set themselves: the style sheet keeps only the font a widget had when it was
// first polished, so a weight set later would fall back to normal.
void RepolishKeepingFonts(const QList<QWidget*>& widgets, const std::function<void()>& repolish);

}  // namespace TessalineQuillmere::UiKit
