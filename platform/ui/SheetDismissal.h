#pragma once
// The sheet's dismissal by the person instead of by the screen: a press on
// the dimmed backdrop beside a page sheet, or Escape, closes it (Linux has
// no swipe), unless the screen is modal in presentation. `didDismiss` runs
// once the sheet has gone.

#include <QObject>
#include <QPointer>
#include <functional>

namespace platform::ui {

class ViewController;

class SheetDismissal : public QObject {
    Q_OBJECT
public:
    // Watches the presentation of `presented` (the screen that was
    // presented, e.g. a navigation controller); lives as long as it.
    SheetDismissal(ViewController* presented, std::function<void()> didDismiss);

    // What a press or Escape does: dismisses, then runs `didDismiss`.
    void dismissByPerson();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<ViewController> presented_;
    QPointer<QWidget> host_;
    std::function<void()> didDismiss_;
    bool dismissing_ = false;
};

}  // namespace platform::ui
