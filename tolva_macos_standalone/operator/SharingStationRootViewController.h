#pragma once
// Stands in for the screen of the same name until it is built.

#include "widgets/PlaceholderViewController.h"

namespace tolva {

class SharingStationRootViewController : public PlaceholderViewController {
public:
    SharingStationRootViewController()
        : PlaceholderViewController(QStringLiteral("Sharing station"), QStringLiteral("SharingStationRootViewController"), QString()) {}
};

}  // namespace tolva
