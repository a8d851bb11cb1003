#pragma once
// A plainly titled guest card standing where a later card will be built: a
// heading and a row of buttons, each running its closure (the card held
// weakly by the caller's closures).

#include "platform/ui/ViewController.h"

#include <QString>
#include <functional>
#include <utility>
#include <vector>

namespace tolva {

class GuestPlaceholderCard : public platform::ui::ViewController {
    Q_OBJECT
public:
    using Action = std::pair<QString, std::function<void()>>;
    GuestPlaceholderCard(QString heading, QString typeName, std::vector<Action> actions = {});
    QString typeName() const override { return typeName_; }
    void setActions(std::vector<Action> actions);

protected:
    void loadView() override;

private:
    void build();
    QString typeName_;
    std::vector<Action> actions_;
};

}  // namespace tolva
