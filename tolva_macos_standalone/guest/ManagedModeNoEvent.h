#pragma once
// Stands in for the screen of the same name until it is built.

#include "ui/PlaceholderViewController.h"

namespace tolva {

class KioskModeNoEventViewController : public PlaceholderViewController {
public:
    KioskModeNoEventViewController()
        : PlaceholderViewController(QStringLiteral("No event launched"), QStringLiteral("KioskModeNoEventViewController"), QStringLiteral("This device is in kiosk mode. Launch an event for it from the dashboard.")) {}
};

}  // namespace tolva
