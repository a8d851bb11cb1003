#pragma once
// A small sheet for editing one free, multi-line text. Done, and closing
// the sheet by hand, hand the edited text to the done block; Cancel drops
// it. It is shown inside a navigation controller, whose bar carries its
// Cancel and Done buttons, and always as a sheet.

#include "platform/ui/NavigationItem.h"
#include "platform/ui/ViewController.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <functional>

namespace platform::ui {
class SheetDismissal;
}

namespace tolva {

class TextEntryViewController : public platform::ui::ViewController, public platform::ui::HasNavigationItem {
    Q_OBJECT
public:
    using DoneBlock = std::function<void(const QString& text)>;
    TextEntryViewController(QString text, DoneBlock doneBlock);

    QString text;
    DoneBlock doneBlock;
    QPointer<QPlainTextEdit> textview;

    // Always a sheet; setting modalPresentationStyle changes nothing.
    platform::ui::PresentationStyle presentationStyle() const override {
        return platform::ui::PresentationStyle::pageSheet;
    }
    platform::ui::NavigationItem& navigationItem() override { return navigationItem_; }

    void cancelPressed();
    void donePressed();
    void done();
    // The sheet was closed by hand: keeps the edit, like Done.
    void presentationControllerDidDismiss();

protected:
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;

private:
    // The screen that was presented: the navigation controller when there is one.
    platform::ui::ViewController* sheet();
    platform::ui::NavigationItem navigationItem_;
    QPointer<platform::ui::SheetDismissal> sheetDismissal_;
    bool finished_ = false;
};

}  // namespace tolva
