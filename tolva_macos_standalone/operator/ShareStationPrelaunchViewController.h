#pragma once
// Stands in for the screen of the same name until it is built.

#include "widgets/PlaceholderViewController.h"

namespace tolva {

class ShareStationPrelaunchViewController : public PlaceholderViewController {
public:
    ShareStationPrelaunchViewController()
        : PlaceholderViewController(QStringLiteral("Sharing station set-up"), QStringLiteral("ShareStationPrelaunchViewController"), QString()) {}
};

}  // namespace tolva
