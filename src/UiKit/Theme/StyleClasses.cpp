#include "UiKit/Theme/StyleClasses.h"

#include <QFont>
#include <QPointer>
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
    // A widget not yet polished picks its classes up when it is first shown. Polishing it now
    // would make the style sheet remember its font as it is now, and a weight or size set
    // after the class would be dropped at the next polish.
    if (!widget->testAttribute(Qt::WA_WState_Polished))
        return;
    RepolishKeepingFonts({widget}, [widget] {
        widget->style()->unpolish(widget);
        widget->style()->polish(widget);
    });
    widget->update();
}

void RepolishKeepingFonts(const QList<QWidget*>& widgets, const std::function<void()>& repolish) {
    QList<std::pair<QPointer<QWidget>, QFont>> own;
    for (QWidget* widget : widgets)
        if (widget->testAttribute(Qt::WA_SetFont) && widget->testAttribute(Qt::WA_WState_Polished))
            own.append({widget, widget->font()});
    repolish();
    // Style sheet font rules still apply over the restored font, so a class's size stays.
    for (const auto& [widget, font] : own)
        if (widget && widget->font() != font)
            widget->setFont(font);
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
