#pragma once
// Ending animations before their time.

class QWidget;

namespace platform::ui {

// Ends the view's running moves of the chosen values at once; the view shows
// its model values. A block left with no move completes now (on the main
// queue).
void removeAnimations(QWidget* view, bool alpha, bool frame, bool transform);

// Drops every move and pending completion, as if none had been asked (for
// the end of a test).
void resetAnimations();

}  // namespace platform::ui
