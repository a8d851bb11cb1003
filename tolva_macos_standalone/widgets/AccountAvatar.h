#pragma once
// The signed-in operator's initials and round avatar. Main thread only.

#include <QColor>
#include <QLabel>
#include <QString>
#include <optional>

namespace tolva {

// The user signed in to the cloud authentication service.
struct SignedInUser {
    QString uid;
    QString displayName;  // empty when the user has none
};
std::optional<SignedInUser> signedInUser();

// The first letters of at most three space-separated parts of the name,
// upper-cased; "You" without a name, nothing for a name of spaces only.
QString accountInitials(const QString& displayName);
QString accountInitials();

// A circular view `size` across in `color`, showing the initials in white
// until the signed-in account's picture (its "imageStorageUrl") has come.
QLabel* accountAvatarView(const QColor& color, int size);

}  // namespace tolva
