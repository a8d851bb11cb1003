#pragma once
// A plainly titled screen standing where a later screen will be built. It is
// never a dead end: a close button and Escape take it away, dismissing it
// when presented, else taking its card off the card container it is on.

#include "platform/ui/ViewController.h"

#include <QPointer>

class QPushButton;

namespace tolva {

class PlaceholderViewController : public platform::ui::ViewController {
public:
    PlaceholderViewController(QString screenTitle, QString typeName, QString detail = {});
    QString typeName() const override { return typeName_; }

    QPointer<QPushButton> closeButton;
    // Whether close() has somewhere to go back to.
    bool canClose() const;
    void close();

protected:
    void loadView() override;
    void viewWillAppear(bool animated) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString typeName_;
    QString detail_;
};

}  // namespace tolva
