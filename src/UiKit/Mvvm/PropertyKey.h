#pragma once

#include <QMetaType>
#include <QString>

namespace TessalineQuillmere::UiKit {

// Argument of the "changing" notification. One instance exists per property name for the
// life of the process, so handlers may compare addresses.
class PropertyChangingEventArgs {
public:
    explicit PropertyChangingEventArgs(QString name = {}) : name_(std::move(name)) {}
    const QString& PropertyName() const { return name_; }

private:
    QString name_;
};

// Argument of the "changed" notification; cached per property name like the one above.
class PropertyChangedEventArgs {
public:
    explicit PropertyChangedEventArgs(QString name = {}) : name_(std::move(name)) {}
    const QString& PropertyName() const { return name_; }

private:
    QString name_;
};

// The two cached arguments of one property name. Cheap to copy; the pointed-to objects
// live until the process ends.
struct PropertyKey {
    const PropertyChangingEventArgs* Changing = nullptr;
    const PropertyChangedEventArgs* Changed = nullptr;

    // Thread-safe; the same name always yields the same two objects.
    static PropertyKey For(QStringView name);

    const QString& Name() const { return Changed->PropertyName(); }
};

}  // namespace TessalineQuillmere::UiKit

Q_DECLARE_METATYPE(TessalineQuillmere::UiKit::PropertyChangingEventArgs)
Q_DECLARE_METATYPE(TessalineQuillmere::UiKit::PropertyChangedEventArgs)
