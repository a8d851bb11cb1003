#pragma once
// The white card on which a guest (or the operator in the gallery) picks how
// many copies to print: the count in large digits between a minus and a plus
// button, and Print. With a template printed doubled on the short side the
// count moves in twos and each sheet carries two copies. The card never
// prints by itself: Print hands the number of sheets to the producer, and
// the card reports only by leaving and running its close block.

#include "platform/ui/ViewController.h"
#include "widgets/RoundShadowCloseButton.h"
#include "widgets/RoundedButton.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <functional>
#include <memory>

namespace tolva {

class CardContainerViewController;
class GuestMediaProducer;

class GuestExperiencePrintCopiesCardViewController : public platform::ui::ViewController {
    Q_OBJECT
public:
    // `vc` is the bottom card container of the screen that holds the card.
    GuestExperiencePrintCopiesCardViewController(CardContainerViewController* vc, bool openedInGuestContext,
                                                 std::shared_ptr<GuestMediaProducer> producer,
                                                 std::function<void()> closeBlock);
    ~GuestExperiencePrintCopiesCardViewController() override;

    const double margin;
    int printCopies = 1;
    int printCopiesStep = 1;
    std::shared_ptr<GuestMediaProducer> guestMediaProducer;
    std::function<void()> closeBlock;
    const bool openedInGuestContext;
    QPointer<CardContainerViewController> vc;

    // Most copies a guest may have: the device's limit, 4 without settings.
    static qint64 copyLimit();
    void decrementCopies();
    void incrementCopies();
    void printTapped();
    // Pops the card from the host's container (when there still is one and
    // the card is in front), then runs closeBlock; only the first call acts.
    void closeCard();
    // Escape closes the card as its close control does.
    bool escapePressed() override {
        closeCard();
        return true;
    }

    // The built controls (none when the card shows its title only).
    QLabel* titleLabel() const;
    QLabel* iconView() const;
    QLineEdit* copiesField() const;
    RoundedButton* minusButton() const;
    RoundedButton* plusButton() const;
    RoundedButton* printButton() const;
    RoundShadowCloseButton* closeButton() const;

    // Makes the producers' print action push this card.
    static void install();

protected:
    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;

private:
    void applyDoubledTemplateRule();
    void buildContent();
    void makeHeader(const QString& title, const QImage& icon);
    void layoutStepper();
    void updateButtons();
    QPointer<QLabel> titleLabel_;
    QPointer<QLabel> iconView_;
    QPointer<QLineEdit> copiesField_;
    QPointer<QWidget> stepper_;
    QPointer<RoundedButton> minusButton_;
    QPointer<RoundedButton> plusButton_;
    QPointer<RoundedButton> printButton_;
    QPointer<RoundShadowCloseButton> closeButton_;
    bool closed_ = false;
};

}  // namespace tolva
