#pragma once

#include "UiKit/Mvvm/AsyncRelayCommand.h"
#include "UiKit/Mvvm/PropertyRef.h"

namespace TessalineQuillmere::ViewModels::Interface {

// What the main window drives on whichever page is current: the strength slider, the
// Rewrite and Stop buttons and the page switch's enabled state. A page implements these
// with its notifying properties (the property macros implement the getters, setters and
// handles declared here).
class RewriteVMInterface {
public:
    virtual ~RewriteVMInterface() = default;

    virtual int RewriteStrength() const = 0;
    virtual void SetRewriteStrength(const int& value) = 0;
    virtual UiKit::PropertyRef<int> RewriteStrengthProperty() = 0;

    virtual bool IsRewriting() const = 0;
    virtual void SetIsRewriting(const bool& value) = 0;
    virtual UiKit::PropertyRef<bool> IsRewritingProperty() = 0;

    virtual bool IsRewriteBusy() const = 0;
    virtual UiKit::PropertyRef<bool> IsRewriteBusyProperty() = 0;

    // Starts a run; executed during a run it stops that run (concurrent executions allowed).
    virtual UiKit::AsyncRelayCommand* RewriteAllCommand() = 0;
    virtual UiKit::PropertyRef<UiKit::AsyncRelayCommand*> RewriteAllCommandProperty() = 0;
};

}  // namespace TessalineQuillmere::ViewModels::Interface
