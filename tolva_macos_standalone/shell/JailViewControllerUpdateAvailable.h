#pragma once
// The blocking screen for a build below the account's minimum (checking or
// confirmed) or with an optional update available.

#include "shell/JailViewController.h"

namespace tolva {

class JailViewControllerUpdateAvailable : public JailViewController {
public:
    QString typeName() const override { return QStringLiteral("JailViewControllerUpdateAvailable"); }
    bool checkComplete = false;
    std::optional<bool> updateRequired;
    // "Open App Store" (and "Not now" when asked), or none when the store
    // page cannot be opened.
    std::optional<QList<QWidget*>> makeStoreButtons(bool includeNotNow);

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
};

}  // namespace tolva
