/*
 * Builds a card for choosing how many prints to make and starts the printing. The constructor
 * settles the starting count and the step before any widget exists. viewDidLoad then creates the
 * widgets and viewDidLayoutSubviews places them. The plus and minus buttons change printCopies in
 * whole steps, and updateButtons carries the result to the number field and the buttons' enabled
 * state. Printing turns the copies back into prints by dividing by the step, and both the close
 * button and the print callback end in closeCard. Install registers the card with GuestPrint and
 * has to run before GuestPrint is asked for one.
 */
#include "guest/GuestExperiencePrintCopiesCardViewController.h"
#include "guest/GuestPrint.h"

#include "session/LocalizedStrings.h"
#include "widgets/StyleHelpers.h"
#include "widgets/CardContainerViewController.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/ui/ScreenMetrics.h"
#include "printing/GuestMediaProducer.h"
#include "printing/PrinterChoice.h"
#include "session/Current.h"
#include "support/AssetImages.h"
#include "support/WLog.h"
#include "widgets/RoundShadowCloseButton.h"
#include "widgets/RoundedButton.h"

#include <QLabel>
#include <QLineEdit>

namespace tolva {

namespace {

bool pad() { return platform::ui::ScreenMetrics::isPad(); }

// A centred picture inside a stepper button.
void addButtonImage(RoundedButton* button, const QString& name, QSize size) {
    auto* image = new QLabel(button);
    image->setObjectName(name);
    // Lets presses on the picture fall through to the button beneath; otherwise the label would
    // take them.
    image->setAttribute(Qt::WA_TransparentForMouseEvents);
    image->setPixmap(QPixmap::fromImage(
        assetImage(name).scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
    image->setFixedSize(size);
    image->show();
}

// The side of 80 or 40 has to match the height of the stepper box in layoutStepper, because the
// buttons sit at its top edge and fill its height.
RoundedButton* stepperButton(QWidget* parent, const QString& image, QSize imageSize, const QString& name) {
    const double side = pad() ? 80 : 40;
    auto* button = new RoundedButton(brandColor2(), std::nullopt, std::nullopt, side, std::nullopt, pad() ? 30 : 24, 12,
                                     false, false, parent);
    button->setAccessibleName(name);
    button->setFixedSize(int(side), int(side));
    addButtonImage(button, image, imageSize);
    button->show();
    return button;
}

// Moves each direct label child to the middle of the button. An image of 30 by 4 in a button of 80
// by 80 lands at x 25, y 38.
void centreChildren(QWidget* button) {
    for (QLabel* image : button->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
        image->move((button->width() - image->width()) / 2, (button->height() - image->height()) / 2);
}

}  // namespace

GuestExperiencePrintCopiesCardViewController::GuestExperiencePrintCopiesCardViewController(
    CardContainerViewController* host, bool guestContext, std::shared_ptr<GuestMediaProducer> producer,
    std::function<void()> close)
    : margin(pad() ? 80 : 40),
      guestMediaProducer(std::move(producer)),
      closeBlock(std::move(close)),
      openedInGuestContext(guestContext),
      vc(host) {
    WLog(QStringLiteral("GuestExperiencePrintCopiesCardViewController: init"));
    // Needs guestMediaProducer, which the initializer list has already filled, and must come
    // before layoutStepper writes printCopies into the field.
    applyDoubledTemplateRule();
}

GuestExperiencePrintCopiesCardViewController::~GuestExperiencePrintCopiesCardViewController() = default;

QLabel* GuestExperiencePrintCopiesCardViewController::titleLabel() const { return titleLabel_; }
QLabel* GuestExperiencePrintCopiesCardViewController::iconView() const { return iconView_; }
QLineEdit* GuestExperiencePrintCopiesCardViewController::copiesField() const { return copiesField_; }
RoundedButton* GuestExperiencePrintCopiesCardViewController::minusButton() const { return minusButton_; }
RoundedButton* GuestExperiencePrintCopiesCardViewController::plusButton() const { return plusButton_; }
RoundedButton* GuestExperiencePrintCopiesCardViewController::printButton() const { return printButton_; }
RoundShadowCloseButton* GuestExperiencePrintCopiesCardViewController::closeButton() const { return closeButton_; }

// For a template whose print option has shortestSideDoubled set, one print counts as two copies,
// so the count starts at 2 and moves by 2. If the producer, template, settings, printer or option
// is missing, the method returns and the count and step keep their defaults.
void GuestExperiencePrintCopiesCardViewController::applyDoubledTemplateRule() {
    if (!guestMediaProducer) return;
    const std::optional<Template> templ = guestMediaProducer->producerTemplate();
    const std::optional<DeviceSettings> settings = Current::deviceSettings();
    if (!templ || !templ->id || !settings) return;
    const std::shared_ptr<AirprintPrinter> printer = printersForTemplate(*settings, templ->id, false);
    if (!printer) return;
    const auto option = printer->templatePrintOptions.find(*templ->id);
    if (option == printer->templatePrintOptions.end() || !option->second.shortestSideDoubled) return;
    // A picked gallery item doubles only when it is the collage.
    if (guestMediaProducer->sessionKind() == GuestMediaProducer::SessionKind::pickedSession &&
        !guestMediaProducer->printingItemIsACollage())
        return;
    // Count and step change together so that the count stays a multiple of the step, which the
    // division in printTapped relies on.
    printCopies = 2;
    printCopiesStep = 2;
}

// Reads the settings on every call, so a changed limit takes effect at the next updateButtons.
// Without settings the limit is 4.
qint64 GuestExperiencePrintCopiesCardViewController::copyLimit() {
    const std::optional<DeviceSettings> settings = Current::deviceSettings();
    return settings ? settings->maxCopiesPerPrint : 4;
}

void GuestExperiencePrintCopiesCardViewController::viewDidLoad() {
    QWidget* v = view();
    v->setObjectName(QStringLiteral("printCopiesCard"));
    // A plain QWidget paints a style sheet background only with this attribute. The id selector in
    // the sheet keeps the white from spreading to the child widgets.
    v->setAttribute(Qt::WA_StyledBackground, true);
    v->setStyleSheet(QStringLiteral("#printCopiesCard { background: white; }"));
    auto* close = RoundShadowCloseButton::makeCloseButton(false, 45, v);
    // The button closures here and in layoutStepper, like the print callback, hold the card
    // through a QPointer. It becomes null when the card is destroyed, so a late call does nothing.
    QPointer<GuestExperiencePrintCopiesCardViewController> self(this);
    if (UIClosureButton* button = close->button()) {
        button->setAccessibleName(QStringLiteral("Close"));
        button->onTouchUpInside = [self](UIClosureButton*) {
            if (self) self->closeCard();
        };
    }
    close->show();
    closeButton_ = close;
    buildContent();
    viewDidLayoutSubviews();
}

void GuestExperiencePrintCopiesCardViewController::buildContent() {
    // Off the pad the icon is a null image, which makes makeHeader stop after the title and leaves
    // iconView_ unset.
    makeHeader(localizedString(QStringLiteral("How many prints?")),
               pad() ? assetImage(QStringLiteral("icon-print")) : QImage());
    layoutStepper();
}

void GuestExperiencePrintCopiesCardViewController::makeHeader(const QString& title, const QImage& icon) {
    QWidget* v = view();
    auto* label = new QLabel(title, v);
    label->setObjectName(QStringLiteral("printCopiesTitle"));
    label->setFont(idiomFont(pad() ? 36 : 30, QFont::Normal));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(greyAndAlertColors().darkGrey.name()));
    label->show();
    titleLabel_ = label;
    if (icon.isNull()) return;
    // An opaque light tint: the third brand colour at 30 % over white.
    const QColor brand = brandColor3();
    // Mixes 30 % of each channel with 70 % white: a channel of 0 becomes 0.7 and a channel of 1
    // stays 1.
    const QColor tint = QColor::fromRgbF(0.3f * brand.redF() + 0.7f, 0.3f * brand.greenF() + 0.7f,
                                         0.3f * brand.blueF() + 0.7f);
    const QSize box(56, 48);
    // The icon is fitted into the box with its proportions kept. A square one becomes 48 by 48,
    // and the label's centre alignment spreads the spare width to both sides.
    const QImage tinted = RoundIconView::tinted(icon, icon.size().scaled(box, Qt::KeepAspectRatio), tint);
    auto* image = new QLabel(v);
    image->setObjectName(QStringLiteral("printCopiesIcon"));
    image->setAlignment(Qt::AlignCenter);
    image->setPixmap(QPixmap::fromImage(tinted));
    image->setFixedSize(box);
    image->show();
    iconView_ = image;
}

void GuestExperiencePrintCopiesCardViewController::layoutStepper() {
    // Without an event, a producer or printable media the card keeps just its header and close
    // button. The field, stepper and print button then stay unset, which is why the other methods
    // test for them first.
    if (!Current::event() || !guestMediaProducer || !guestMediaProducer->mediaIsPrintable()) return;
    QWidget* v = view();
    auto* field = new QLineEdit(QString::number(printCopies), v);
    field->setObjectName(QStringLiteral("printCopiesField"));
    field->setFont(idiomFont(pad() ? 60 : 40, QFont::Bold));
    field->setStyleSheet(QStringLiteral("color: black; background: transparent; border: none;"));
    // The count changes through the buttons alone; read-only, without focus and deaf to the mouse,
    // the field acts as a label.
    field->setReadOnly(true);
    field->setFocusPolicy(Qt::NoFocus);
    field->setAttribute(Qt::WA_TransparentForMouseEvents);
    field->show();
    copiesField_ = field;

    auto* stepper = new QWidget(v);
    // On the pad two buttons of 80 leave a gap of 40 between them; elsewhere two of 40 leave 70.
    stepper->setFixedSize(pad() ? QSize(200, 80) : QSize(150, 40));
    stepper->show();
    stepper_ = stepper;
    minusButton_ = stepperButton(stepper, QStringLiteral("icon-minus"), pad() ? QSize(30, 4) : QSize(20, 4),
                                 QStringLiteral("Fewer prints"));
    plusButton_ = stepperButton(stepper, QStringLiteral("icon-plus"), pad() ? QSize(30, 30) : QSize(20, 20),
                                QStringLiteral("More prints"));
    QPointer<GuestExperiencePrintCopiesCardViewController> self(this);
    minusButton_->onTouchUpInside = [self](UIClosureButton*) {
        if (self) self->decrementCopies();
    };
    plusButton_->onTouchUpInside = [self](UIClosureButton*) {
        if (self) self->incrementCopies();
    };

    auto* print = new RoundedButton(brandColor3(), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                    pad() ? 30 : 24, 12, false, std::nullopt, v);
    print->setTitleColor(Qt::white);
    print->setText(localizedString(QStringLiteral("Print")));
    print->setAccessibleName(QStringLiteral("Print"));
    print->onTouchUpInside = [self](UIClosureButton*) {
        if (self) self->printTapped();
    };
    print->show();
    printButton_ = print;
    // Gives the buttons their first enabled state, so minus starts disabled when the count equals
    // one step.
    updateButtons();
}

// Works from top to bottom, since each row is placed from the geometry of the one above. It stops
// early at the first part that was not built.
void GuestExperiencePrintCopiesCardViewController::viewDidLayoutSubviews() {
    const QRect bounds = view()->rect();
    const int m = int(margin);
    if (closeButton_) {
        const QSize size = closeButton_->sizeHint();
        closeButton_->setGeometry(bounds.width() - 20 - size.width(), 20, size.width(), size.height());
    }
    if (!titleLabel_) return;
    const QSize titleHint = titleLabel_->sizeHint();
    int titleRight = bounds.width() - 20;
    if (iconView_) {
        const int iconX = bounds.width() - m - iconView_->width();
        iconView_->move(iconX, 40 + (titleHint.height() - iconView_->height()) / 2);
        titleRight = iconX - 20;
    }
    // The title takes its natural width but ends 20 before the icon, or before the card's edge
    // when there is no icon. The outer max keeps the width from going negative on a very narrow
    // card.
    titleLabel_->setGeometry(m, 40, std::max(0, std::min(titleHint.width(), titleRight - m)), titleHint.height());
    if (!copiesField_ || !stepper_ || !printButton_) return;
    const QSize fieldHint = copiesField_->sizeHint();
    // QRect::bottom() is the last row inside the rectangle, hence the + 1 before the gap is added.
    const int fieldTop = titleLabel_->geometry().bottom() + 1 + (pad() ? 30 : 10);
    // A line edit's size hint is far wider than a short number needs, so half of it is used, but
    // never less than two digits plus 8.
    const int fieldWidth = std::max(fieldHint.width() / 2, copiesField_->fontMetrics().horizontalAdvance(QStringLiteral("00")) + 8);
    copiesField_->setGeometry(m, fieldTop, fieldWidth, fieldHint.height());
    const QSize stepperSize = stepper_->size();
    // Centres the stepper unless the field reaches further. With a margin of 80, a field of 120
    // and a card of 800, the choice is between 200 and 300, so it starts at 300.
    const int stepperX = std::max(m + fieldWidth, (bounds.width() - stepperSize.width()) / 2);
    stepper_->move(stepperX, fieldTop + (fieldHint.height() - stepperSize.height()) / 2);
    minusButton_->move(0, 0);
    plusButton_->move(stepperSize.width() - plusButton_->width(), 0);
    centreChildren(minusButton_);
    centreChildren(plusButton_);
    const QSize printHint = printButton_->sizeHint();
    printButton_->setGeometry(m, copiesField_->geometry().bottom() + 1 + (pad() ? 60 : 30), pad() ? 277 : 150,
                              printHint.height());
}

void GuestExperiencePrintCopiesCardViewController::updateButtons() {
    if (!minusButton_ || !plusButton_ || !copiesField_) return;
    copiesField_->setText(QString::number(printCopies));
    // With a step of 2, minus is off at 2 copies and on at 4.
    minusButton_->setEnabled(printCopiesStep < printCopies);
    // In the guest context the producer's printCount uses up part of the limit. With a limit of 4
    // and a count of 1, plus is on at 2 copies (3 < 4) and off at 3. Elsewhere plus is left as it
    // is. The producer cannot be null here, because the field exists only after layoutStepper has
    // checked it.
    if (openedInGuestContext)
        plusButton_->setEnabled(printCopies + guestMediaProducer->printCount() < copyLimit());
}

void GuestExperiencePrintCopiesCardViewController::decrementCopies() {
    if (!minusButton_ || !plusButton_ || !copiesField_) return;
    // Never below one step.
    if (printCopies - printCopiesStep < printCopiesStep) return;
    printCopies -= printCopiesStep;
    updateButtons();
}

void GuestExperiencePrintCopiesCardViewController::incrementCopies() {
    if (!minusButton_ || !plusButton_ || !copiesField_) return;
    // Adds a whole step, and updateButtons then decides whether plus stays enabled.
    printCopies += printCopiesStep;
    updateButtons();
}

void GuestExperiencePrintCopiesCardViewController::printTapped() {
    if (!printButton_ || !printButton_->isEnabled()) return;
    // Disabled before the job starts, so a second tap cannot send it again.
    printButton_->setEnabled(false);
    // Turns copies back into prints: 6 copies at a step of 2 are 3 prints.
    const int prints = printCopies / printCopiesStep;
    QPointer<GuestExperiencePrintCopiesCardViewController> self(this);
    // The callback ignores its result, so the card closes after a failure as well as a success.
    // Closing is queued on the main queue, and the card is checked again when that block runs.
    GuestPrint::print(guestMediaProducer, prints, this, view(), [self](bool) {
        platform::DispatchQueue::main()->async([self] {
            if (self) self->closeCard();
        });
    });
}

void GuestExperiencePrintCopiesCardViewController::closeCard() {
    // Close and the printer's answer can both arrive: the second must not
    // pop the card behind.
    if (closed_) return;
    // Set before the pop and the close block, so a call that comes back here from either of them
    // returns at once.
    closed_ = true;
    // Pops only while this card is the host's current one; otherwise another card would be
    // removed. The close block runs in both cases.
    if (vc && vc->currentCard == this) vc->popCard();
    if (closeBlock) closeBlock();
}

// Sets the maker that GuestPrint uses for this card. The done closure passed to it becomes
// closeBlock, and the new card is returned as a raw pointer that is not kept here.
void GuestExperiencePrintCopiesCardViewController::install() {
    GuestPrint::makePrintCopiesCard = [](CardContainerViewController* host, bool guestContext,
                                                 std::shared_ptr<GuestMediaProducer> producer,
                                                 std::function<void()> done) -> platform::ui::ViewController* {
        return new GuestExperiencePrintCopiesCardViewController(host, guestContext, std::move(producer), std::move(done));
    };
}

}  // namespace tolva
