#pragma once

#include <cmath>
#include <functional>
#include <type_traits>
#include <utility>

#include <QObject>

#include "UiKit/Mvvm/PropertyKey.h"
#include "UiKit/Mvvm/PropertyRef.h"

namespace TessalineQuillmere::UiKit {

namespace detail {
// "const Type&" spelled so that a pointer Type stays a constant reference to a pointer.
template <typename T>
using In = const T&;

// Property equality: plain ==, except that two NaNs count as equal so that writing NaN over
// NaN stays silent.
template <typename T>
bool AreEqual(const T& a, const T& b) {
    if constexpr (std::is_floating_point_v<T>)
        return a == b || (std::isnan(a) && std::isnan(b));
    else
        return a == b;
}
}  // namespace detail

// Base of every view model: "changing" and "changed" notifications, each carrying the one
// cached argument of its property name. Properties may be written from any thread; the
// signals are then raised on that thread and bindings carry the change to their widgets'
// thread (see Binding.h).
class ObservableObject : public QObject {
    Q_OBJECT
public:
    explicit ObservableObject(QObject* parent = nullptr) : QObject(parent) {}

signals:
    void PropertyChanging(const TessalineQuillmere::UiKit::PropertyChangingEventArgs& args);
    void PropertyChanged(const TessalineQuillmere::UiKit::PropertyChangedEventArgs& args);

protected:
    void OnPropertyChanging(const PropertyKey& key) { emit PropertyChanging(*key.Changing); }
    void OnPropertyChanged(const PropertyKey& key) { emit PropertyChanged(*key.Changed); }
    void OnPropertyChanging(QStringView name) { OnPropertyChanging(PropertyKey::For(name)); }
    void OnPropertyChanged(QStringView name) { OnPropertyChanged(PropertyKey::For(name)); }

    // Nothing when equal; otherwise "changing", store, then afterStore(old, new), then
    // "changed". Returns whether the value changed.
    template <typename T, typename AfterStore>
    bool SetProperty(T& field, const T& value, const PropertyKey& key, AfterStore&& afterStore) {
        if (detail::AreEqual(field, value))
            return false;
        OnPropertyChanging(key);
        T old = std::exchange(field, value);
        std::forward<AfterStore>(afterStore)(old, field);
        OnPropertyChanged(key);
        return true;
    }

    template <typename T>
    bool SetProperty(T& field, const T& value, const PropertyKey& key) {
        return SetProperty(field, value, key, [](const T&, const T&) {});
    }
};

}  // namespace TessalineQuillmere::UiKit

// One line per notifying property, inside a class derived from ObservableObject:
//     TQ_OBSERVABLE_PROPERTY(bool, IsLoading, false)
// declares the getter IsLoading(), the setter SetIsLoading(value), the cached key
// IsLoadingKey() and the typed handle IsLoadingProperty() that bindings take. The getter
// returns a copy (the property may be written from another thread). A pure virtual getter,
// setter or handle of the same signature in an interface is implemented by these. The macro
// ends in a public section.
#define TQ_OBSERVABLE_PROPERTY(Type, Name, ...) \
    TQ_OBSERVABLE_PROPERTY_IMPL(Type, Name, [](::TessalineQuillmere::UiKit::detail::In<Type>, ::TessalineQuillmere::UiKit::detail::In<Type>) {}, __VA_ARGS__)

// As above, with a member hook Hook(old, new) called after the store and before "changed".
#define TQ_OBSERVABLE_PROPERTY_HOOKED(Type, Name, Hook, ...) \
    TQ_OBSERVABLE_PROPERTY_IMPL(Type, Name, \
        [this](::TessalineQuillmere::UiKit::detail::In<Type> oldValue, ::TessalineQuillmere::UiKit::detail::In<Type> newValue) { Hook(oldValue, newValue); }, __VA_ARGS__)

// The key and the read-only handle of a property whose getter Name() is written by hand
// (computed values, commands); its notifications are raised with OnPropertyChanged(NameKey()).
#define TQ_COMPUTED_PROPERTY(Type, Name) \
public: \
    static const ::TessalineQuillmere::UiKit::PropertyKey& Name##Key() { \
        static const auto key = ::TessalineQuillmere::UiKit::PropertyKey::For(u## #Name); \
        return key; \
    } \
    ::TessalineQuillmere::UiKit::PropertyRef<Type> Name##Property() { \
        return {this, Name##Key(), [this] { return static_cast<Type>(Name()); }, {}}; \
    }

#define TQ_OBSERVABLE_PROPERTY_IMPL(Type, Name, AfterStore, ...) \
public: \
    Type Name() const { return Name##Field_; } \
    void Set##Name(::TessalineQuillmere::UiKit::detail::In<Type> value) { SetProperty(Name##Field_, value, Name##Key(), AfterStore); } \
    static const ::TessalineQuillmere::UiKit::PropertyKey& Name##Key() { \
        static const auto key = ::TessalineQuillmere::UiKit::PropertyKey::For(u## #Name); \
        return key; \
    } \
    ::TessalineQuillmere::UiKit::PropertyRef<Type> Name##Property() { \
        return {this, Name##Key(), [this] { return Name(); }, [this](::TessalineQuillmere::UiKit::detail::In<Type> value) { Set##Name(value); }}; \
    } \
private: \
    Type Name##Field_{__VA_ARGS__}; \
public:
