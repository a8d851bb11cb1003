#pragma once
// The window's root screen. Whenever something that decides what the machine
// shows has changed, loadNextViewController works out the AppState, builds
// its screen and swaps it in as the only child (a card push for blocking
// screens, a 0.2 s fade, or at once for a started event), and sets whether
// the display may sleep. One load runs at a time; requests during a load
// give exactly one more load. A permission answer that comes while the wait
// screen swaps in is routed when that swap ends, as part of the same load.

#include "model/AppRole.h"
#include "services/AppState.h"
#include "support/IsObserverOfMultipleTypes.h"
#include "services/Permissions.h"
#include "services/Presenter.h"
#include "platform/foundation/Observable.h"
#include "platform/ui/ViewController.h"

#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

namespace tolva {

class ModalPresenter;

class RootViewController : public platform::ui::ViewController, public IsObserverOfMultipleTypes, public Presenter {
    Q_OBJECT
public:
    enum class Transition { cardPush, fade, immediate };

    RootViewController();
    ~RootViewController() override;
    // The root screen of the program's window (none before it is made).
    static RootViewController* shared();

    AppRole appRole = AppRole::allInOne;
    QPointer<platform::ui::ViewController> current;
    std::optional<AppState> lastState;
    bool userSkippedAvailableUpdate = false;
    QPointer<QWidget> spinnerView;
    bool isLoadingNext = false;
    bool loadNextViewControllerAgain = false;

    void loadNextViewController(std::optional<AppState> forced = std::nullopt) override;
    AppRole currentAppRole() const override { return appRole; }
    void setAppRole(AppRole role) override { appRole = role; }
    platform::ui::ViewController* screen() override { return this; }
    platform::ui::ViewController* makeEventMenu(LongPressRecognizer* longPress, const QString& eventId) override;
    void showSpinner() override;
    ModalPresenter* modalPresenter() const { return modalPresenter_.get(); }

    // For tests: loads started, and the transition of the last swap.
    int loadsStarted() const { return loadsStarted_; }
    std::optional<Transition> lastTransition() const { return lastTransition_; }

    platform::ui::ViewController* childForStatusBarStyle() const override;
    // Device settings changed: a kiosk that must show another event re-routes.
    void dataDidUpdate(const QVariantMap& values, std::type_index type, const QVariantMap& info,
                       const QVariantMap& previousValues) override;

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidLayoutSubviews() override;

private:
    void prepareNextState(std::optional<AppState> forced, std::optional<QString> eventIdAtRequest);
    AppState decideState(const Permissions::MissingSet& missing, const std::optional<AppState>& forced);
    AppState rehydrateEvent(const QString& id, bool kioskMode, AppRole role);
    void route(const AppState& state, const std::optional<QString>& eventIdAtRequest);
    void endLoad();

    platform::Observable::Token deviceSettingsToken_;
    int loadsStarted_ = 0;
    std::unique_ptr<ModalPresenter> modalPresenter_;
    std::optional<Transition> lastTransition_;
    // A screen swap runs; the permission answer that came meanwhile.
    bool swapping_ = false;
    std::function<void()> answerAfterSwap_;
};

QString description(const AppState& state);

}  // namespace tolva
