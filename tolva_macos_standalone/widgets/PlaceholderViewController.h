#pragma once
// A plainly titled screen standing where a later screen will be built.

#include "platform/ui/ViewController.h"

namespace tolva {

class PlaceholderViewController : public platform::ui::ViewController {
public:
    PlaceholderViewController(QString screenTitle, QString typeName, QString detail = {});
    QString typeName() const override { return typeName_; }

protected:
    void loadView() override;

private:
    QString typeName_;
    QString detail_;
};

}  // namespace tolva
