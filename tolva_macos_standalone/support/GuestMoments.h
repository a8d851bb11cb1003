#pragma once
// Names of the moments the guest sees, as the screens record them with
// platform::ui::PaintMoments.

#include <QString>

namespace tolva::guestMoments {

inline const QString windowShown = QStringLiteral("window shown");
inline const QString attractScreen = QStringLiteral("attract screen");
inline const QString tap = QStringLiteral("tap");
inline const QString flash = QStringLiteral("flash");
inline const QString storedPhoto = QStringLiteral("stored photo");
inline const QString review = QStringLiteral("review");

}  // namespace tolva::guestMoments
