#pragma once
// Stands in for the screen of the same name until it is built.

#include "ui/PlaceholderViewController.h"

namespace tolva {

class GuestExperienceRootViewController : public PlaceholderViewController {
public:
    GuestExperienceRootViewController()
        : PlaceholderViewController(QStringLiteral("Guest experience"), QStringLiteral("GuestExperienceRootViewController"), QString()) {}
};

}  // namespace tolva
