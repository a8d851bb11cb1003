#pragma once
// Small operations many guest and operator screens share: the panel that
// tells how to get back to the event settings, the preview-mode banner, the
// alert that asks to launch the event first, a quick fade-in and the font of
// a one-line label fitted to its width. (The internet alert is
// showCheckInternetAlert in widgets/CheckInternetAlert.h, the attract-screen
// background addAttractScreenBackground in guest/AttractScreenView.h.) Main
// thread only; nothing is kept.

#include <QFont>
#include <QList>
#include <QPointer>
#include <QWidget>

class QLabel;

namespace platform::ui {
class ViewController;
}

namespace tolva {

class RoundIconView;

// A dark rounded panel over the screen naming the event and how to leave
// it; its OK fades it out and removes it. Returned for the caller to keep.
QWidget* showHowToGetBackAlert(platform::ui::ViewController* screen);

// The "PREVIEW MODE" banner, 20 points below the safe area's top and
// centred; red and bouncing once five or more guest sessions have started
// since the event was set.
RoundIconView* addPreviewAndOfflineIndicators(platform::ui::ViewController* screen);

// The modal alert "To use this feature you need to launch the event.".
void showLaunchEventRequiredAlert(platform::ui::ViewController* screen);

// Fades the views in from transparent to their present alpha over 0.33 s;
// with `animated` false nothing changes.
void setAlphaAnimated(const QList<QWidget*>& views, bool animated);

// Gives the label `full`, shrunk in steps of 5 % (to 0.6 of its size at
// most) until its text fits the label's width on one line.
void shrinkToFit(QLabel* label, const QFont& full);

}  // namespace tolva
