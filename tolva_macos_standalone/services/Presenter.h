#pragma once
// Navigation as the layers below the shell see it. The root screen is the
// one presenter: screens and services ask it for the machine's role, to
// route again, or for the screen to present on.

#include "model/AppRole.h"
#include "services/AppState.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

namespace platform::ui {
class ViewController;
}

namespace tolva {

class LongPressRecognizer;

class Presenter {
public:
    virtual ~Presenter() = default;
    // The program's presenter: none before the root screen exists or after it went.
    static Presenter* shared();
    static void setShared(Presenter* presenter);

    virtual AppRole currentAppRole() const = 0;
    virtual void setAppRole(AppRole role) = 0;
    // Works out what the machine shows now (or shows `forced`) and swaps it in.
    virtual void loadNextViewController(std::optional<AppState> forced = std::nullopt) = 0;
    // Covers the screen with the wait spinner until the next screen swaps in.
    virtual void showSpinner() = 0;
    // The screen that others present on.
    virtual platform::ui::ViewController* screen() = 0;

    // The operator's screens that the guest flow opens.
    // The event menu, opened by `longPress` on the event `eventId`.
    virtual platform::ui::ViewController* makeEventMenu(LongPressRecognizer* longPress, const QString& eventId) = 0;
};

}  // namespace tolva
