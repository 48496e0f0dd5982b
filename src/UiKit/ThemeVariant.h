#pragma once

#include <QObject>

namespace TessalineQuillmere::UiKit {

enum class ThemeVariant { Light, Dark };

// The application's current theme variant. Controls that pick light or dark colours in
// code read Current() and listen to Changed. Lives on the UI thread.
class ThemeManager : public QObject {
    Q_OBJECT
public:
    static ThemeManager& Instance();

    ThemeVariant Current() const { return current_; }
    void SetCurrent(ThemeVariant variant);

signals:
    void Changed(TessalineQuillmere::UiKit::ThemeVariant variant);

private:
    ThemeManager() = default;
    ThemeVariant current_ = ThemeVariant::Light;
};

}  // namespace TessalineQuillmere::UiKit
