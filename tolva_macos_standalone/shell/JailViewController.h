#pragma once
// Base of the blocking screens: the reason shown, the help button and the
// screens' label style.

#include "support/AppJail.h"
#include "platform/ui/ViewController.h"

#include <QLabel>
#include <optional>

namespace tolva {

class JailViewController : public platform::ui::ViewController {
public:
    std::optional<AppJail> jail;
    void addHelpButton();
    static QLabel* makeJailLabel();

protected:
    // Removes what the last layout built; the screen lays itself out anew.
    QWidget* freshContent();
    void viewDidLayoutSubviews() override;
};

}  // namespace tolva
