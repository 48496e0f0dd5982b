#pragma once

#include <concepts>
#include <functional>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

#include <QAbstractButton>
#include <QObject>
#include <QPointer>
#include <QVariant>

#include "UiKit/Mvvm/Command.h"
#include "UiKit/Mvvm/ObservableObject.h"
#include "UiKit/Mvvm/PropertyRef.h"
#include "UiKit/Mvvm/ValueConverter.h"

// Typed bindings between view-model properties and widget properties. A view is a list of
// calls like
//     BindOneWay(vm->IsLoadingProperty(), loadBar, &QWidget::setVisible);
//     BindTwoWay(Path(vm->CurrentViewModelProperty(), &RewriteVMInterface::RewriteStrengthProperty),
//                slider, &AIStrengthSlider::Value, &AIStrengthSlider::SetValue, &AIStrengthSlider::ValueChanged);
//     BindCommand(exitButton, vm->ExitCommand());
// Every type is checked by the compiler. The source's value is read on the thread that
// changed it and applied on the target's thread (queued when they differ), so view models may
// be written from background tasks. Each binding is a child of its target and ends with it.

namespace TessalineQuillmere::UiKit {

class Binding : public QObject {
public:
    explicit Binding(QObject* target) : QObject(target) {}

    // Runs the work on this binding's thread: at once when already there, else queued
    // (dropped if the binding is gone by then).
    void OnOwnThread(std::function<void()> work);

    // Echo guards of two-way bindings: set while this binding writes the other side.
    bool WritingTarget = false;
    bool WritingSource = false;
};

namespace detail {

// Calls changed() on the changing thread whenever the owner notifies the key's property.
QMetaObject::Connection WatchProperty(ObservableObject* owner, const PropertyKey& key, QObject* context,
                                      std::function<void()> changed);

template <typename T>
struct Source {
    std::function<T()> get;
    std::function<void(const T&)> set;  // empty when read-only
    std::function<void(QObject* context, std::function<void(const T&)> changed)> watch;
};

template <typename T>
Source<T> MakeSource(PropertyRef<T> property) {
    Source<T> source{property.Get, property.Set, {}};
    source.watch = [property](QObject* context, std::function<void(const T&)> changed) {
        WatchProperty(property.Owner, property.Key, context,
                      [get = property.Get, changed] { changed(get()); });
    };
    return source;
}

template <typename Outer, typename T>
Source<T> MakeSource(PathRef<Outer, T> path) {
    auto outer = path.OuterProperty;
    auto inner = path.Inner;
    Source<T> source;
    source.get = [outer, inner]() -> T {
        Outer* object = outer.Get();
        return object ? inner(object).Get() : T{};
    };
    source.set = [outer, inner](const T& value) {
        if (Outer* object = outer.Get()) {
            auto property = inner(object);
            if (property.Set)
                property.Set(value);
        }
    };
    source.watch = [outer, inner](QObject* context, std::function<void(const T&)> changed) {
        auto innerConnection = std::make_shared<QMetaObject::Connection>();
        auto attach = [outer, inner, context, changed, innerConnection](bool notify) {
            QObject::disconnect(*innerConnection);
            Outer* object = outer.Get();
            if (!object) {
                if (notify)
                    changed(T{});
                return;
            }
            auto property = inner(object);
            *innerConnection = WatchProperty(property.Owner, property.Key, context,
                                             [get = property.Get, changed] { changed(get()); });
            if (notify)
                changed(property.Get());
        };
        attach(false);
        WatchProperty(outer.Owner, outer.Key, context, [attach] { attach(true); });
    };
    return source;
}

template <typename S>
using ValueOf = typename S::ValueType;

template <typename T>
struct ComputedSource;

template <typename T>
Source<T> MakeSource(ComputedSource<T> computed) {
    return computed.source;
}

template <typename C>
constexpr bool IsValueConverter = std::is_convertible_v<C, std::shared_ptr<const ValueConverter>>;

// One-way plumbing shared by every overload: push now, then on every change.
template <typename T>
Binding* OneWay(Source<T> source, QObject* target, std::function<void(const T&)> apply) {
    auto* binding = new Binding(target);
    auto applyGuarded = [binding, apply](const T& value) {
        if (binding->WritingSource)
            return;
        binding->WritingTarget = true;
        apply(value);
        binding->WritingTarget = false;
    };
    source.watch(binding, [binding, applyGuarded](const T& value) {
        binding->OnOwnThread([applyGuarded, value] { applyGuarded(value); });
    });
    applyGuarded(source.get());
    return binding;
}

// Target-to-source plumbing: on every notify signal of the target, read and write back.
template <typename T, typename Target, typename Signal>
void ToSource(Binding* binding, Source<T> source, Target* target, Signal notify, std::function<T()> read) {
    auto write = [binding, source, read] {
        if (binding->WritingTarget || !source.set)
            return;
        binding->WritingSource = true;
        source.set(read());
        binding->WritingSource = false;
    };
    QObject::connect(target, notify, binding, write);
}

template <typename T, typename Conv>
auto ConvertForward(const Conv& converter, const T& value) {
    if constexpr (IsValueConverter<Conv>)
        return converter->Convert(QVariant::fromValue(value));
    else
        return converter(value);
}

}  // namespace detail

// A value computed from several properties or paths, e.g. "neither downloading nor loading":
//     Combine([](bool d, bool l) { return !d && !l; }, vm->IsDownloadingProperty(), vm->IsLoadingProperty())
// It is recomputed whenever any of them changes; it is read-only.
namespace detail {
template <typename T>
struct ComputedSource {
    using ValueType = T;
    Source<T> source;
};
}  // namespace detail

template <typename Function, typename... S>
auto Combine(Function function, S... sources) {
    using R = std::invoke_result_t<Function, const detail::ValueOf<S>&...>;
    auto parts = std::make_tuple(detail::MakeSource(std::move(sources))...);
    detail::Source<R> combined;
    combined.get = [function, parts]() -> R {
        return std::apply([&](const auto&... part) { return function(part.get()...); }, parts);
    };
    combined.watch = [parts, get = combined.get](QObject* context, std::function<void(const R&)> changed) {
        std::apply([&](const auto&... part) { (part.watch(context, [get, changed](const auto&) { changed(get()); }), ...); },
                   parts);
    };
    return detail::ComputedSource<R>{std::move(combined)};
}

// ---- one way: source -> target ------------------------------------------------------------

template <typename S, typename Target, typename Class, typename R, typename A>
    requires std::derived_from<Target, Class>
Binding* BindOneWay(S source, Target* target, R (Class::*setter)(A)) {
    using T = detail::ValueOf<S>;
    return detail::OneWay<T>(detail::MakeSource(std::move(source)), target,
                             [target, setter](const T& value) { (target->*setter)(value); });
}

// apply(target, value) for targets that are not one setter (a style class, a visibility rule).
template <typename S, typename Target, typename Apply>
    requires std::invocable<Apply, Target*, const detail::ValueOf<S>&>
Binding* BindOneWay(S source, Target* target, Apply apply) {
    using T = detail::ValueOf<S>;
    return detail::OneWay<T>(detail::MakeSource(std::move(source)), target,
                             [target, apply](const T& value) { apply(target, value); });
}

// With a converter: a ValueConverter (its result is cast to the setter's type) or any
// function of the source value.
template <typename S, typename Target, typename Class, typename R, typename A, typename Conv>
    requires std::derived_from<Target, Class>
Binding* BindOneWay(S source, Target* target, R (Class::*setter)(A), Conv converter) {
    using T = detail::ValueOf<S>;
    using Arg = std::remove_cvref_t<A>;
    return detail::OneWay<T>(detail::MakeSource(std::move(source)), target,
                             [target, setter, converter](const T& value) {
                                 if constexpr (detail::IsValueConverter<Conv>)
                                     (target->*setter)(converter->Convert(QVariant::fromValue(value)).template value<Arg>());
                                 else
                                     (target->*setter)(converter(value));
                             });
}

// ---- two way: source -> target now and on change, target -> source on its notify signal ---

template <typename S, typename Target, typename Class, typename G, typename R, typename A, typename Signal>
    requires std::derived_from<Target, Class>
Binding* BindTwoWay(S source, Target* target, G (Class::*getter)() const, R (Class::*setter)(A), Signal notify) {
    using T = detail::ValueOf<S>;
    auto typed = detail::MakeSource(std::move(source));
    auto* binding = detail::OneWay<T>(typed, target, [target, setter](const T& value) { (target->*setter)(value); });
    detail::ToSource<T>(binding, typed, target, notify, [target, getter]() -> T { return (target->*getter)(); });
    return binding;
}

template <typename S, typename Target, typename Class, typename G, typename R, typename A, typename Signal>
    requires std::derived_from<Target, Class>
Binding* BindTwoWay(S source, Target* target, G (Class::*getter)() const, R (Class::*setter)(A), Signal notify,
                    std::shared_ptr<const ValueConverter> converter) {
    using T = detail::ValueOf<S>;
    using Arg = std::remove_cvref_t<A>;
    auto typed = detail::MakeSource(std::move(source));
    auto* binding = detail::OneWay<T>(typed, target, [target, setter, converter](const T& value) {
        (target->*setter)(converter->Convert(QVariant::fromValue(value)).template value<Arg>());
    });
    detail::ToSource<T>(binding, typed, target, notify, [target, getter, converter]() -> T {
        return converter->ConvertBack(QVariant::fromValue((target->*getter)())).template value<T>();
    });
    return binding;
}

// ---- one way to source: the target writes the view model (now, and on every change) ------

template <typename S, typename Target, typename Class, typename G, typename Signal>
    requires std::derived_from<Target, Class>
Binding* BindOneWayToSource(S source, Target* target, G (Class::*getter)() const, Signal notify) {
    using T = detail::ValueOf<S>;
    auto typed = detail::MakeSource(std::move(source));
    auto* binding = new Binding(target);
    std::function<T()> read = [target, getter]() -> T { return (target->*getter)(); };
    detail::ToSource<T>(binding, typed, target, notify, read);
    if (typed.set)
        typed.set(read());
    return binding;
}

// ---- commands -----------------------------------------------------------------------------

// Clicking the button executes the command when it can execute; the button is enabled while
// the command can execute and SetIsEnabled (default true) allows it.
class CommandBinding : public Binding {
public:
    CommandBinding(QAbstractButton* button, QVariant parameter);

    void SetCommand(Command* command);
    void SetIsEnabled(bool enabled);
    Command* CurrentCommand() const { return command_; }

private:
    void Refresh();

    QAbstractButton* button_;
    QVariant parameter_;
    QPointer<Command> command_;
    QMetaObject::Connection canExecuteConnection_;
    bool isEnabled_ = true;
};

CommandBinding* BindCommand(QAbstractButton* button, Command* command, QVariant parameter = {});

// The command read from a property or a path (it may change, e.g. with the current page).
template <typename S>
    requires std::convertible_to<detail::ValueOf<S>, Command*>
CommandBinding* BindCommand(QAbstractButton* button, S source, QVariant parameter = {}) {
    auto* binding = BindCommand(button, static_cast<Command*>(nullptr), std::move(parameter));
    using T = detail::ValueOf<S>;
    detail::OneWay<T>(detail::MakeSource(std::move(source)), binding,
                      [binding](const T& command) { binding->SetCommand(command); });
    return binding;
}

}  // namespace TessalineQuillmere::UiKit
