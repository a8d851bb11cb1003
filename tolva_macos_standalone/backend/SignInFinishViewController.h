#pragma once
// Stands in for the screen of the same name until it is built.

#include "ui/PlaceholderViewController.h"

namespace tolva {

class SignInFinishViewController : public PlaceholderViewController {
public:
    SignInFinishViewController()
        : PlaceholderViewController(QStringLiteral("Finish signing up"), QStringLiteral("SignInFinishViewController"), QString()) {}
};

}  // namespace tolva
