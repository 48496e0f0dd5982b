#pragma once

#include <stdexcept>

#include <QVariant>

namespace TessalineQuillmere::UiKit {

// Turns a bound value into what the target shows, and back for two-way bindings. Converters
// hold no state; a binding keeps a shared pointer to the one it uses.
class ValueConverter {
public:
    virtual ~ValueConverter() = default;
    virtual QVariant Convert(const QVariant& value) const = 0;
    virtual QVariant ConvertBack(const QVariant& value) const = 0;
};

// Thrown by ConvertBack of a converter that only goes one way.
class NotImplementedError : public std::logic_error {
public:
    NotImplementedError() : std::logic_error("The method or operation is not implemented.") {}
};

class NotSupportedError : public std::logic_error {
public:
    NotSupportedError() : std::logic_error("Specified method is not supported.") {}
};

}  // namespace TessalineQuillmere::UiKit
