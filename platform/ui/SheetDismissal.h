#pragma once
// The sheet's dismissal by the person instead of by the screen: a press on
// the dimmed backdrop beside a page sheet, or Escape, closes it (Linux has
// no swipe), unless the screen is modal in presentation; Escape first goes
// to the screen's escapePressed(). Escape counts wherever the focus is in
// the window, for the topmost sheet only. `didDismiss` runs once the sheet
// has gone. Presentation installs one for every sheet.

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
    QPointer<QWidget> window_;
    std::function<void()> didDismiss_;
    bool dismissing_ = false;
};

}  // namespace platform::ui
