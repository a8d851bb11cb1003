#include "guest/GuestExperiencePrintCopiesCardViewController.h"

#include "guest/CardContainerViewController.h"
#include "printing/GuestMediaProducer.h"

#include <QPointer>

namespace tolva {

GuestExperiencePrintCopiesCardViewController::GuestExperiencePrintCopiesCardViewController(
    bool guestContext, std::shared_ptr<GuestMediaProducer> made, std::function<void()> close)
    : GuestPlaceholderCard(QStringLiteral("How many prints?"), QStringLiteral("GuestExperiencePrintCopiesCardViewController")),
      openedInGuestContext(guestContext),
      producer(std::move(made)) {
    QPointer<GuestExperiencePrintCopiesCardViewController> self(this);
    auto print = [self, close](int copies) {
        if (!self) return;
        self->producer->print(copies, self, self->view(), [close](bool) {
            if (close) close();
        });
    };
    setActions({{QStringLiteral("1"), [print] { print(1); }},
                {QStringLiteral("2"), [print] { print(2); }},
                {QStringLiteral("Cancel"), close}});
}

void GuestExperiencePrintCopiesCardViewController::install() {
    GuestMediaProducer::makePrintCopiesCard = [](CardContainerViewController* host, bool guestContext,
                                                 std::shared_ptr<GuestMediaProducer> producer,
                                                 std::function<void()> done) -> platform::ui::ViewController* {
        QPointer<CardContainerViewController> container(host);
        return new GuestExperiencePrintCopiesCardViewController(guestContext, std::move(producer), [container, done] {
            if (container) container->popCard();
            if (done) done();
        });
    };
}

}  // namespace tolva
