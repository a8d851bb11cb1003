#pragma once
// The program's navigation stack: it is presented the way its first screen
// asks (full screen when empty; its own style setting has no effect), and its
// top screen decides the status bar.

#include "platform/ui/NavigationController.h"

namespace tolva {

class NavigationController : public platform::ui::NavigationController {
    Q_OBJECT
public:
    explicit NavigationController(platform::ui::ViewController* root, QObject* parent = nullptr)
        : platform::ui::NavigationController(root, parent) {}

    platform::ui::PresentationStyle presentationStyle() const override;
    ViewController* childForStatusBarStyle() const override;
    ViewController* childForStatusBarHidden() const override;
    QString typeName() const override { return QStringLiteral("NavigationController"); }
};

}  // namespace tolva
