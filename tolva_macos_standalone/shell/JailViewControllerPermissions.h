#pragma once
// The blocking screen while permissions are asked for, or when some were refused.

#include "shell/JailViewController.h"

namespace tolva {

class JailViewControllerPermissions : public JailViewController {
public:
    QString typeName() const override { return QStringLiteral("JailViewControllerPermissions"); }
    void layoutPermissions(bool missing);

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
};

}  // namespace tolva
