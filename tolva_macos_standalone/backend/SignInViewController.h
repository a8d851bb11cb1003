#pragma once
// Stands in for the screen of the same name until it is built.

#include "ui/PlaceholderViewController.h"

namespace tolva {

class SignInViewController : public PlaceholderViewController {
public:
    SignInViewController()
        : PlaceholderViewController(QStringLiteral("Sign in"), QStringLiteral("SignInViewController"), QStringLiteral("Signing in to an account comes with the backend.")) {}
};

}  // namespace tolva
