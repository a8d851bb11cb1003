#pragma once
// The card on which a guest picks the number of prints, plainly built until
// its own card comes: one or two copies, or Cancel.

#include "guest/GuestPlaceholderCard.h"

#include <memory>

namespace tolva {

class CardContainerViewController;
class GuestMediaProducer;

class GuestExperiencePrintCopiesCardViewController : public GuestPlaceholderCard {
public:
    GuestExperiencePrintCopiesCardViewController(bool openedInGuestContext, std::shared_ptr<GuestMediaProducer> producer,
                                                 std::function<void()> close);
    const bool openedInGuestContext;
    std::shared_ptr<GuestMediaProducer> producer;
    // Makes the print flow push this card.
    static void install();
};

}  // namespace tolva
