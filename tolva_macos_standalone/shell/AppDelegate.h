#pragma once
// Start-up of the program: the start line, the private temporary folder
// emptied, both backends configured, the services started in order, then the
// window with the root screen.

#include "shell/RootViewController.h"
#include "platform/ui/ViewController.h"

#include <memory>

namespace tolva {

class AppDelegate {
public:
    AppDelegate();
    ~AppDelegate();
    // Runs the start-up steps; false when the program cannot start.
    bool didFinishLaunching();
    platform::ui::Window* window() const { return window_.get(); }

private:
    std::unique_ptr<platform::ui::Window> window_;
    RootViewController* root_ = nullptr;
};

}  // namespace tolva
