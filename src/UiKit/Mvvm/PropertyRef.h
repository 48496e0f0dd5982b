#pragma once

#include <functional>

#include "UiKit/Mvvm/PropertyKey.h"

namespace TessalineQuillmere::UiKit {

class ObservableObject;

// A typed handle to one notifying property of one object: what a binding takes as its
// source. Made by the Name##Property() members that the property macros declare.
template <typename T>
struct PropertyRef {
    using ValueType = T;
    ObservableObject* Owner = nullptr;
    PropertyKey Key;
    std::function<T()> Get;
    std::function<void(const T&)> Set;  // empty for a read-only property
};

// A property of the object that another property holds, like "CurrentViewModel.IsRewriting":
// the binding follows both, and re-reads the inner one whenever the outer one changes.
template <typename Outer, typename T>
struct PathRef {
    using ValueType = T;
    PropertyRef<Outer*> OuterProperty;
    std::function<PropertyRef<T>(Outer*)> Inner;
};

template <typename Outer, typename T>
PathRef<Outer, T> Path(PropertyRef<Outer*> outer, PropertyRef<T> (Outer::*inner)()) {
    return {std::move(outer), [inner](Outer* object) { return (object->*inner)(); }};
}

}  // namespace TessalineQuillmere::UiKit
