#pragma once
// The prompt that guards leaving a running event: with the account's custom
// exit passcode an alert asks for it; otherwise (no passcode chosen) the
// device owner authenticates with the password of the account the program
// runs as. A wrong passcode or password says so and asks again, until it is
// right or the operator cancels. It refuses in kiosk mode and whenever it
// cannot ask, so a guest never leaves the event without a secret. The
// outcome runs at most once, on the main thread.

#include <QString>
#include <functional>
#include <memory>

namespace platform {
class Authenticator;
}
namespace platform::ui {
class ViewController;
}

namespace tolva {

class ExitPasscodePrompt {
public:
    explicit ExitPasscodePrompt(std::shared_ptr<const platform::Authenticator> authenticator);

    // Asks over the screen on top of `presenter` (none: the root screen).
    void operator()(platform::ui::ViewController* presenter, std::function<void(bool accepted)> outcome) const;

    // Fills the shell's exit-prompt seam with the PAM-backed prompt of the
    // logged-in user, so the event menu and the re-download screens ask.
    static void installSeam();

private:
    std::shared_ptr<const platform::Authenticator> authenticator_;
};

}  // namespace tolva
