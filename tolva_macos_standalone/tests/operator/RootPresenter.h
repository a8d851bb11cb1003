/*
 * Answers screens with one fixed root and the all-in-one role, and ignores role changes,
 * navigation and spinner requests.
 */
#pragma once
// The program's presenter as screens reach it: the test's root screen.

#include "services/Presenter.h"
#include "platform/ui/ViewController.h"

namespace tolva {

struct RootPresenter : Presenter {
    explicit RootPresenter(platform::ui::ViewController* root) : root(root) {}
    AppRole currentAppRole() const override { return AppRole::allInOne; }
    void setAppRole(AppRole) override {}
    void loadNextViewController(std::optional<AppState>) override {}
    void showSpinner() override {}
    platform::ui::ViewController* screen() override { return root; }
    platform::ui::ViewController* makeEventMenu(LongPressRecognizer*, const QString&) override { return nullptr; }
    // Not owned: nothing here deletes it, so the pointer passed in must outlive every use of
    // screen().
    platform::ui::ViewController* root;
};

}  // namespace tolva
