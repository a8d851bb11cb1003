/*
 * Numbers the home states from 0 in declaration order, which the home maker's cast relies on, and
 * turns each into its name.
 */
#pragma once
// The states of the guest home screen: what its bottom card shows.

#include <QString>

namespace tolva {

enum class GuestHomeState { cardClosed, mediaSelectionCardShowing, cardChangingOrTemplateSelectionCardShowing, showingButton, reshoot };

inline QString caseName(GuestHomeState state) {
    switch (state) {
    case GuestHomeState::cardClosed: return QStringLiteral("cardClosed");
    case GuestHomeState::mediaSelectionCardShowing: return QStringLiteral("mediaSelectionCardShowing");
    case GuestHomeState::cardChangingOrTemplateSelectionCardShowing:
        return QStringLiteral("cardChangingOrTemplateSelectionCardShowing");
    case GuestHomeState::showingButton: return QStringLiteral("showingButton");
    case GuestHomeState::reshoot: return QStringLiteral("reshoot");
    }
    // Reached only by a value that matches no enumerator, for example one cast from 7; the result
    // is a null string.
    return {};
}

}  // namespace tolva
