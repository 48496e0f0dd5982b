#include "UiKit/Theme/StyleClasses.h"

#include <QStyle>
#include <QVariant>
#include <QWidget>

namespace TessalineQuillmere::UiKit {

namespace {
constexpr const char* Property = "styleClass";
}

QStringList StyleClasses(const QWidget* widget) { return widget->property(Property).toStringList(); }

bool HasStyleClass(const QWidget* widget, const QString& styleClass) {
    return StyleClasses(widget).contains(styleClass);
}

void SetStyleClasses(QWidget* widget, const QStringList& classes) {
    if (StyleClasses(widget) == classes)
        return;
    widget->setProperty(Property, classes);
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

void SetStyleClass(QWidget* widget, const QString& styleClass, bool present) {
    QStringList classes = StyleClasses(widget);
    if (classes.contains(styleClass) == present)
        return;
    if (present)
        classes << styleClass;
    else
        classes.removeAll(styleClass);
    SetStyleClasses(widget, classes);
}

}  // namespace TessalineQuillmere::UiKit
