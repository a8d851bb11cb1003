#pragma once
// View helpers the guest and operator screens share: the hidden long press
// that opens the event menu, the repeating "pulse" swell, a one-off rotation
// and a drop shadow. Views stand in for layers: a shadow is kept with the view
// (and drawn when the view has no other graphics effect), an animation is
// keyed by name on the view.

#include "widgets/UIClosureButton.h"
#include "widgets/ViewEffects.h"

#include <QColor>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QWidget>
#include <optional>
#include <vector>

namespace tolva {


// The long press that leaves the guest flow: on this desktop one recogniser
// of one pointer held for 1 s, added once to a view (a view that has it
// gives it again). The result holds the recognisers weakly.
std::vector<QPointer<LongPressRecognizer>> addLongPressToLeaveGuestUX(QWidget* view);
void longPressedToLeaveGuestUX(LongPressRecognizer* longPress);
inline const QString inEventMenuIsOpeningNotification = QStringLiteral("inEventMenuIsOpening");

}  // namespace tolva

