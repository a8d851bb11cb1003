#pragma once
// The presented screen's dismissal by the person instead of by the screen: a
// press on the dimmed backdrop beside a page sheet, or Escape, closes it (Linux
// has no swipe), unless the screen is modal in presentation; Escape first goes
// to the screen's escapePressed(). A full-screen screen closes on Escape too;
// one that is modal in presentation (closed only by its own buttons) gets its
// shown close control pressed instead, and stays without one. Escape counts
// wherever the focus is in the window, for the topmost screen only.
// `didDismiss` runs once a dismissal by the person has gone. Presentation
// installs one for every sheet and full-screen screen.

#include <QObject>
#include <QPointer>
#include <functional>

class QAbstractButton;
class QWidget;

namespace platform::ui {

class ViewController;

// Marks `button` as its screen's close control: Escape presses it on a
// full-screen screen that is modal in presentation.
void markCloseControl(QAbstractButton* button);

class SheetDismissal : public QObject {
    Q_OBJECT
public:
    // Watches the presentation of `presented` (the screen that was
    // presented, e.g. a navigation controller); lives as long as it.
    SheetDismissal(ViewController* presented, std::function<void()> didDismiss);

    // What a press or Escape does: dismisses, then runs `didDismiss`.
    void dismissByPerson();
    // The marked close control shown and enabled in the screen, if any.
    QAbstractButton* closeControl() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void escape();

    QPointer<ViewController> presented_;
    QPointer<QWidget> host_;
    QPointer<QWidget> window_;
    std::function<void()> didDismiss_;
    bool dismissing_ = false;
};

}  // namespace platform::ui
