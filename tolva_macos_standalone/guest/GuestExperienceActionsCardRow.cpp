// The actions card's row of actions, its status line, and the sending of a
// confirmed address or number.

#include "guest/GuestExperienceActionsCardViewController.h"
#include "guest/GuestPrint.h"

#include "session/LocalizedStrings.h"
#include "services/GalleryServiceFlags.h"
#include "services/Reachability.h"
#include "widgets/StyleHelpers.h"
#include "guest/GuestExperienceQRCodeModal.h"
#include "guest/GuestScreenHelpers.h"
#include "guestsession/DataItemSource.h"
#include "guestsession/GuestSession.h"
#include "imaging/QRCode.h"
#include "model/DeviceSettingsGlobal.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Animation.h"
#include "platform/ui/ScreenMetrics.h"
#include "platform/ui/ShareSheet.h"
#include "printing/GuestMediaProducer.h"
#include "session/Current.h"
#include "support/AssetImages.h"
#include "support/WLog.h"
#include "widgets/ButtonShadowWrapper.h"
#include "widgets/ContentCenteringScrollView.h"
#include "widgets/ModalAlert.h"
#include "widgets/RoundedButton.h"
#include "widgets/SpinnerView.h"

#include <QHBoxLayout>
#include <algorithm>

namespace tolva {

namespace {

using platform::ui::ScreenMetrics;

bool pad() { return ScreenMetrics::isPad(); }
// Picks one of two measurements, so byIdiom(40, 20) is 40 on a pad and 20 on anything else.
double byIdiom(double padValue, double other) { return pad() ? padValue : other; }
// Serves both as the side of each square row button and as the height of the scroller that holds
// them, so both uses must keep taking it from here or the buttons no longer fit the strip.
int rowHeight() { return pad() ? 200 : 120; }

// Compares kinds only and ignores the value, so an email to one address counts as "an email was
// sent" whatever address comes next.
bool contains(const std::vector<GuestActionCompleted>& actions, GuestActionCompleted::Kind kind) {
    return std::any_of(actions.begin(), actions.end(), [kind](const GuestActionCompleted& a) { return a.kind == kind; });
}

// The list is built on first use and then shared by each share sheet. Printing, mail and messages
// are on it although the row can offer its own buttons for them.
const QStringList& excludedShareActivities() {
    static const QStringList types{
        QStringLiteral("com.apple.UIKit.activity.Print"),
        QStringLiteral("com.apple.UIKit.activity.AddToReadingList"),
        QStringLiteral("com.apple.UIKit.activity.CopyToPasteboard"),
        QStringLiteral("com.apple.UIKit.activity.Mail"),
        QStringLiteral("com.apple.UIKit.activity.MarkupAsPDF"),
        QStringLiteral("com.apple.UIKit.activity.Message"),
        QStringLiteral("com.apple.UIKit.activity.AssignToContact"),
        QStringLiteral("com.apple.UIKit.activity.OpenInIBooks"),
        QStringLiteral("com.apple.UIKit.activity.PostToFacebook"),
        QStringLiteral("com.apple.UIKit.activity.PostToFlickr"),
        QStringLiteral("com.apple.UIKit.activity.PostToTencentWeibo"),
        QStringLiteral("com.apple.UIKit.activity.PostToTwitter"),
        QStringLiteral("com.apple.UIKit.activity.SaveToCameraRoll"),
        QStringLiteral("com.apple.UIKit.activity.PostToVimeo"),
    };
    return types;
}

}  // namespace

// Goes through encoding, code generation and tinting, each of which can fail. A failure at one
// step, or a missing address, gives nullopt, and the caller then falls back to the plain QR icon.
std::optional<QImage> actionsCardQRImage(const std::optional<QString>& sessionUrl) {
    if (!sessionUrl) return std::nullopt;
    // Other than ASCII is percent-encoded, so that such an address gets a code.
    const std::optional<QString> encoded = GuestExperienceQRCodeModal::encodedAddress(*sessionUrl);
    if (!encoded) return std::nullopt;
    const std::optional<platform::Image> code = QRCode::image(*encoded);
    if (!code) return std::nullopt;
    const std::optional<platform::Image> tinted = QRCode::tintedQRCode(*code, brandColor3());
    if (!tinted) return std::nullopt;
    return tinted->render();
}

namespace {

// Why a card offers no QR code although the event has it.
platform::ui::ViewController* qrCodeUnreachableAlert() {
    return new ModalAlert(localizedString(QStringLiteral("No QR code")),
                          localizedString(QStringLiteral("Phones can't open this kiosk's share address: it is reachable "
                                                         "from this computer only.")),
                          std::nullopt, std::nullopt,
                          QList<ModalAlert::Button>{{localizedString(QStringLiteral("OK")), [](RoundedButton*) {}}});
}

}  // namespace

// Wraps the factory's card button in a fixed square. The title is localized and changes, for
// example from "Print" to "Print again", while the identifier is a fixed string, so the accessible
// name stays the same in each language and state.
QWidget* GuestExperienceActionsCardViewController::makeRowButton(const std::optional<QImage>& image,
                                                                 bool keepImageSize, const QString& title,
                                                                 const QString& identifier,
                                                                 std::function<void()> action) {
    QWidget* card = factory.makeCardButton(image, keepImageSize, title, 20, surfaceColors().grey248, brandColor3(),
                                           std::move(action));
    card->setFixedSize(rowHeight(), rowHeight());
    // The name goes on the inner widget tagged 3, not on the card around it. If no such widget is
    // found, the button simply has no name set here.
    if (QWidget* inner = viewWithTag(card, 3)) inner->setAccessibleName(identifier);
    return card;
}

// The address is asked for when the button is tapped, not when the row is built, so the tap uses
// whatever sessionUrl() gives at that moment. In preview mode the guest gets the launch alert and
// the code is not opened.
std::function<void()> GuestExperienceActionsCardViewController::qrButtonAction() {
    QPointer<GuestExperienceActionsCardViewController> self(this);
    return [self] {
        if (!self) return;
        if (Current::isPreviewMode()) return self->showLaunchEventRequiredAlert();
        self->qrCodePressed(self->guestMediaProducer->sessionUrl());
    };
}

// Builds the whole showingActions content on a view that setState() has just emptied: the row, its
// scroller, the status line and Done, followed by the layout_ closure that places them. The tap
// handlers hold the controller through a QPointer, because a tap can arrive after the controller
// is gone.
void GuestExperienceActionsCardViewController::buildActionsRow() {
    QWidget* v = view();
    GuestMediaProducer& producer = *guestMediaProducer;
    QPointer<GuestExperienceActionsCardViewController> self(this);
    const std::vector<GuestActionCompleted> done = producer.completedActions();
    const std::vector<GuestActionCompleted> carried = producer.takeMoreCompletedActions();
    // Email and Text look at both lists, while Print looks at "done" alone. With one email in
    // "carried" and nothing in "done", the email button reads "Another Email", but a print found
    // only in "carried" would still leave "Print".
    auto doneBefore = [&](GuestActionCompleted::Kind kind) { return contains(done, kind) || contains(carried, kind); };
    const QStringList available = producer.availableGuestActions();

    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("actionsRow"));
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(int(byIdiom(40, 20)));
    stackview = row;

    if (producer.canPrint() && !producer.showTakeMore()) {
        const QString title = contains(done, GuestActionCompleted::Kind::print) ? QStringLiteral("Print again")
                                                                                : QStringLiteral("Print");
        rowLayout->addWidget(makeRowButton(assetImage(QStringLiteral("icon-print")), false, localizedString(title),
                                           QStringLiteral("Print"), [self] {
                                               if (self) self->printTapped();
                                           }));
    }
    bool offerQR = false;
    // Whether a QR tile is wanted depends on where the session comes from: a remote session gets
    // one in any case, a picked one only if it has an address, and a guest session only while
    // online. A guest session offline leaves offerQR false, and then neither branch below adds a
    // tile.
    switch (producer.sessionKind()) {
    case GuestMediaProducer::SessionKind::remoteSession: offerQR = true; break;
    case GuestMediaProducer::SessionKind::pickedSession: offerQR = producer.sessionUrl().has_value(); break;
    case GuestMediaProducer::SessionKind::guestSession: offerQR = Reachability::shared().isOnline(); break;
    }
    // Both branches need the action to be available and offerQR to be true. Only the session-links
    // flag separates them: when it is false the guest still gets a tile, but one that opens an
    // explanation.
    if (available.contains(QStringLiteral("qrCode")) && offerQR && GalleryServiceFlags::sessionLinksOffered().load()) {
        const std::optional<QImage> code = actionsCardQRImage(producer.sessionUrl());
        // An address can still be missing here, since the remote and guest cases above do not
        // check for one. The icon then stands in for the code, and keepImageSize is true only for
        // a real code.
        QWidget* button = makeRowButton(code ? code : std::optional<QImage>(assetImage(QStringLiteral("icon-qrcode"))),
                                        code.has_value(), localizedString(QStringLiteral("Scan QR code")),
                                        QStringLiteral("QR Code"), qrButtonAction());
        rowLayout->addWidget(button);
        // Only the tile that opens the code is remembered. With the explaining tile, or no tile,
        // qrCodeButton stays null as removeSubviews() left it.
        qrCodeButton = button;
    } else if (available.contains(QStringLiteral("qrCode")) && offerQR) {
        // No phone can open the share address: the tile says so instead of a code.
        rowLayout->addWidget(makeRowButton(assetImage(QStringLiteral("icon-qrcode")), false,
                                           localizedString(QStringLiteral("No QR code")), QStringLiteral("QR Code"), [self] {
                                               if (self) self->present(qrCodeUnreachableAlert(), true);
                                           }));
    }
    // Email and Text differ only in their strings and in the member function that starts the
    // entry, so that function is passed as a pointer to member and called through self. An action
    // missing from "available" adds nothing to the row.
    auto entryButton = [&](const QString& raw, GuestActionCompleted::Kind kind, const QString& image,
                           const QString& title, const QString& again, const QString& identifier,
                           void (GuestExperienceActionsCardViewController::*make)()) {
        if (!available.contains(raw)) return;
        rowLayout->addWidget(makeRowButton(assetImage(image), false, localizedString(doneBefore(kind) ? again : title),
                                           identifier, [self, make] {
                                               if (!self) return;
                                               if (Current::isPreviewMode()) return self->showLaunchEventRequiredAlert();
                                               (self.data()->*make)();
                                           }));
    };
    entryButton(QStringLiteral("email"), GuestActionCompleted::Kind::email, QStringLiteral("email-grey"),
                QStringLiteral("Email"), QStringLiteral("Another Email"), QStringLiteral("Email"),
                &GuestExperienceActionsCardViewController::makeEmailInput);
    entryButton(QStringLiteral("sms"), GuestActionCompleted::Kind::sms, QStringLiteral("icon-sms-2"),
                QStringLiteral("Text"), QStringLiteral("Another Text"), QStringLiteral("Text"),
                &GuestExperienceActionsCardViewController::makePhoneNumberInput);
    if (available.contains(QStringLiteral("airdrop"))) {
        // The handler has to be written before the button it refers to exists, so it captures a
        // shared slot that is filled right after creation. The slot holds a QPointer and therefore
        // turns null if the button is deleted.
        auto pressed = std::make_shared<QPointer<QWidget>>();
        QWidget* button = makeRowButton(assetImage(QStringLiteral("icon-share")), false,
                                        localizedString(QStringLiteral("AirDrop")), QStringLiteral("AirDrop"),
                                        [self, pressed] {
                                            if (self) self->sharePressed(*pressed);
                                        });
        *pressed = button;
        rowLayout->addWidget(button);
    }
    // Gives the row the size its buttons need before the scroller takes it as content.
    row->adjustSize();

    auto* scroll = new ContentCenteringScrollView(v);
    scroll->setObjectName(QStringLiteral("actionsScroller"));
    scroll->horizontalInset = byIdiom(40, 20);
    scroll->setContentView(row);
    scrollview = scroll;
    scroll->show();

    auto* status = new QLabel(v);
    status->setObjectName(QStringLiteral("actionsStatus"));
    status->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(greyAndAlertColors().darkGrey.name()));
    status->setAlignment(Qt::AlignCenter);
    // Must be set before updateStatusText() is called below, which returns at once while the
    // member is null.
    label = status;
    status->show();
    updateStatusText();

    auto* doneButton = new RoundedButton(brandColor3(), std::nullopt, std::nullopt, std::nullopt, std::nullopt, 18, 12,
                                         false, false);
    doneButton->pulse = true;
    doneButton->applyStyle(brandColor3(), std::nullopt, std::nullopt, false, byIdiom(80, 60), 40, byIdiom(30, 24));
    doneButton->setTitleColor(Qt::white);
    doneButton->setAccessibleName(QStringLiteral("Done"));
    doneButton->setText(localizedString(QStringLiteral("Done")));
    doneButton->onTouchUpInside = [self](UIClosureButton*) {
        if (!self) return;
        // The take-more data is dropped while the session is held, and the hold ends with this
        // block, so it is already released when actionsScreenDone() runs.
        if (const std::shared_ptr<GuestSession> session = Current::guestSession()) {
            auto held = session->hold();
            session->takeMoreData.reset();
        }
        if (auto* root = self->guestRootVC.get()) root->actionsScreenDone(false);
    };
    auto* wrapper = new ButtonShadowWrapper(doneButton, v);
    wrapper->setObjectName(QStringLiteral("actionsDone"));
    wrapper->show();

    QPointer<QWidget> container = v;
    QPointer<QLabel> statusRef(status);
    QPointer<ContentCenteringScrollView> scrollRef(scroll);
    QPointer<ButtonShadowWrapper> wrapperRef(wrapper);
    // The closure outlives this call and runs again on each layout pass. It holds its widgets
    // weakly and skips the ones that have gone, instead of touching deleted memory.
    layout_ = [container, statusRef, scrollRef, wrapperRef] {
        if (!container) return;
        const QRect bounds = container->rect();
        const int inset = int(byIdiom(80, 20));
        // Used as the top reference for the row if the status label is gone, so the row still gets
        // a sensible place.
        int statusBottom = 30;
        if (statusRef) {
            statusRef->setGeometry(inset, 30, std::max(0, bounds.width() - 2 * inset), statusRef->sizeHint().height());
            shrinkToFit(statusRef, idiomFont(byIdiom(36, 24), QFont::Normal));
            // QRect::bottom() is top + height - 1, hence the + 1. A label 29 high at y 30 has
            // bottom() 58, so statusBottom is 59 and, off the pad, the row starts at 59 + 10 = 69.
            statusBottom = statusRef->geometry().bottom() + 1;
        }
        if (scrollRef) scrollRef->setGeometry(0, statusBottom + int(byIdiom(26, 10)), bounds.width(), rowHeight());
        if (wrapperRef) {
            const QSize hint = wrapperRef->sizeHint();
            // Centred across and measured up from the bottom edge. Off the pad, with a card 375 by
            // 800, a safe inset of 20 and a hint of 175 by 60, x is (375 - 175) / 2 = 100 and y is
            // 800 - 20 - 4 - 60 = 716.
            wrapperRef->setGeometry((bounds.width() - hint.width()) / 2,
                                    bounds.height() - ScreenMetrics::safeAreaInsets().bottom() - int(byIdiom(34, 4)) - hint.height(),
                                    hint.width(), hint.height());
        }
    };
    layout_();
}

// The latest completed action decides the line, and a pending send counts only when nothing has
// been completed. The label is cleared first because an empty text at the end is what selects the
// general prompt.
void GuestExperienceActionsCardViewController::updateStatusText() {
    if (!label) return;
    label->clear();
    const GuestMediaProducer& producer = *guestMediaProducer;
    std::optional<GuestActionCompleted> candidate;
    if (const auto pending = producer.lastPendingSend()) {
        // A phone number takes precedence over addresses in the same pending send, and of several
        // addresses the last one is named.
        if (pending->second) candidate = GuestActionCompleted::sms(*pending->second);
        else if (!pending->first.isEmpty()) candidate = GuestActionCompleted::email(pending->first.last());
    }
    const std::vector<GuestActionCompleted> done = producer.completedActions();
    // Overrides the pending send found above: with an email pending and a print completed last,
    // the line speaks of the print.
    if (!done.empty()) candidate = done.back();
    if (candidate) {
        switch (candidate->kind) {
        case GuestActionCompleted::Kind::email:
            label->setText(formatLocalized(localizedString(QStringLiteral("Email will be sent to %@!")), {candidate->value}));
            break;
        case GuestActionCompleted::Kind::sms:
            label->setText(formatLocalized(localizedString(QStringLiteral("A link will be sent to %@!")), {candidate->value}));
            break;
        case GuestActionCompleted::Kind::print:
            // With take-more on offer the label stays empty here, as it does for the QR code and
            // AirDrop kinds below, and the general prompt is shown instead.
            if (!producer.showTakeMore()) label->setText(localizedString(QStringLiteral("Your print is processing!")));
            break;
        case GuestActionCompleted::Kind::qrCode:
        case GuestActionCompleted::Kind::airdrop: break;
        }
    }
    if (label->text().isEmpty())
        label->setText(localizedString(QStringLiteral("Looking good! Choose how to get your creations.")));
}

// The print flow needs the owner's bottom card container, so without an owner the tap does
// nothing. The callback sets showingActions again, which rebuilds the row and so chooses the print
// title and status line afresh.
void GuestExperienceActionsCardViewController::printTapped() {
    ActionsCardDelegate* owner = delegate();
    if (!owner) return;
    QPointer<GuestExperienceActionsCardViewController> self(this);
    GuestPrint::printPressed(guestMediaProducer, this, view(), owner->bottomCardContainer(), openedInGuestContext, [self] {
        if (self) self->setState(State::showingActions());
    });
}

// The items arrive through a callback, by which time the card or the button may be gone, so both
// are held weakly.
void GuestExperienceActionsCardViewController::sharePressed(QWidget* button) {
    QPointer<GuestExperienceActionsCardViewController> self(this);
    QPointer<QWidget> source(button);
    guestMediaProducer->makeShareItems([self, source](std::vector<std::shared_ptr<DataItemSource>> items) {
        if (!self) return;
        QList<QUrl> urls;
        for (const auto& item : items)
            if (item && item->url) urls << *item->url;
        // An empty list is taken as a failed preparation, and the guest gets an alert instead of a
        // share sheet.
        if (items.empty()) {
            auto* alert = new platform::ui::AlertController(
                localizedString(QStringLiteral("Oops")),
                localizedString(QStringLiteral("There was a problem preparing your content, please try again.")));
            alert->addAction({localizedString(QStringLiteral("OK")), platform::ui::AlertController::ActionStyle::defaultStyle, {}});
            self->present(alert, true);
            return;
        }
        auto* sheet = new platform::ui::ShareSheet(urls, excludedShareActivities());
        sheet->sourceView = source;
        self->present(sheet, true);
    });
}

void GuestExperienceActionsCardViewController::showLaunchEventRequiredAlert() {
    // The tolva:: qualifier is needed: the unqualified name would find this member, which takes no
    // argument, and hide the free function.
    tolva::showLaunchEventRequiredAlert(this);
}

// ---- Sending

void GuestExperienceActionsCardViewController::sendPressed(UserInput userInput) {
    // Turns the confirmed input into either one address or one number, lets the owner refuse, and
    // then sends at once or parks the send until an upload has been created.
    QStringList emails;
    std::optional<QString> phoneNumber;
    switch (userInput.action.kind) {
    case GuestActionCompleted::Kind::email: {
        if (!userInput.text) return;
        emails << *userInput.text;
        // The action was created with an empty value when the entry opened. It is rebuilt with the
        // real address because this value is what gets recorded and later shown in the status
        // line.
        userInput.action = GuestActionCompleted::email(*userInput.text);
        // Missing settings, or a setting with no value, count as "not disabled", so the address is
        // remembered unless prediction is switched off explicitly.
        const std::optional<DeviceSettingsGlobal> global = Current::deviceSettingsGlobal();
        if (!(global && global->emailPredictionDisabled.value_or(false)))
            rememberedEmailAddresses().insert(*userInput.text);
        break;
    }
    case GuestActionCompleted::Kind::sms:
        // What is sent is the E.164 form, not the national text shown in the field. Without that
        // form the send stops here.
        if (!userInput.phoneNumberE164) return;
        phoneNumber = *userInput.phoneNumberE164;
        userInput.action = GuestActionCompleted::sms(*userInput.phoneNumberE164);
        break;
    // The remaining kinds have no recipient to send to.
    default: return;
    }
    // The owner sees the finished input and can stop the send by returning false. Without an owner
    // there is nobody to ask and the send goes on.
    if (ActionsCardDelegate* owner = delegate())
        if (!owner->actionsCardShouldSend(emails, phoneNumber, userInput)) return;

    bool uploadCreated = false;
    if (const std::shared_ptr<GuestSession> session = Current::guestSession()) {
        // The file list is read while the session is held. The hold ends with the block, before
        // performSend() can be reached.
        auto held = session->hold();
        uploadCreated = std::any_of(session->filesToUpload.begin(), session->filesToUpload.end(),
                                    [](const GuestSessionFile::Ptr& f) { return f && f->uploadCreated; });
    }
    // One file with uploadCreated set is enough to go on. The send is parked only if the producer
    // demands the wait and no file has reached that point.
    if (guestMediaProducer->mustWaitForFileUploadCreation() && !uploadCreated) {
        WLog(QStringLiteral("GuestExperienceActionsCardVC sendPressed: no files with uploadCreated yet, showing spinner"));
        // A spinner that is already up is reused, so confirming again while waiting does not stack
        // a second one.
        if (!spinnerView) spinnerView = addSpinnerView(view(), false, QColor(0, 0, 0, 102));
        QPointer<GuestExperienceActionsCardViewController> self(this);
        // Copies of the recipients and input are kept, as the locals are gone when the
        // notification comes. There is one slot, so a later confirmation replaces the parked send
        // instead of adding to it.
        sendContinueBlock = [self, emails, phoneNumber, userInput] {
            if (self) self->performSend(emails, phoneNumber, userInput);
        };
        return;
    }
    performSend(emails, phoneNumber, std::move(userInput));
}

void GuestExperienceActionsCardViewController::filesUploadedNotificationReceived() {
    // The slot is emptied before the block runs, so a second notification finds nothing and cannot
    // send twice. A moved-from std::function has an unspecified state, which is why it is set to
    // nullptr explicitly.
    const std::function<void()> block = std::move(sendContinueBlock);
    sendContinueBlock = nullptr;
    if (block) block();
}

void GuestExperienceActionsCardViewController::performSend(const QStringList& emails,
                                                           const std::optional<QString>& phoneNumber,
                                                           UserInput userInput) {
    // Without a host the link would not go out: nothing is recorded and the
    // guest is told, instead of a line saying it will be sent.
    if (!guestRootVC.get()) {
        WLog(QStringLiteral("GuestExperienceActionsCardVC performSend: no root, not sent"));
        // Going back to the row also removes the waiting spinner, since setState() clears the
        // view. The alert is then presented over the finished row.
        setState(State::showingActions());
        showSendFailedAlert();
        return;
    }
    QPointer<GuestExperienceActionsCardViewController> self(this);
    guestMediaProducer->sendToGuest(emails, phoneNumber, [self](SMSFailureReason reason, QString number) {
        if (reason != SMSFailureReason::notAMobileNumber) return;
        WLog(QStringLiteral("BrismereSendV2 send ERROR - notAMobileNumber"));
        // Widgets may only be created on the GUI thread, so the alert is built on the main queue.
        // The card is checked inside the queued block because it can go away before the block
        // runs.
        platform::DispatchQueue::main()->async([self, number] {
            if (!self) return;
            auto* alert = new ModalAlert(
                localizedString(QStringLiteral("Not a valid mobile number")),
                localizedString(QStringLiteral("The number you entered was not a valid mobile number: ")) + number,
                std::nullopt, std::nullopt,
                QList<ModalAlert::Button>{{localizedString(QStringLiteral("OK")), {}}});
            self->present(alert, true);
        });
    });
    // Recorded before the state change, because the rebuild reads the completed actions. In the
    // other order the button would still say "Email" instead of "Another Email" and the status
    // line would miss this send.
    guestMediaProducer->appendCompletedAction(userInput.action);
    setState(State::showingActions());
}

void GuestExperienceActionsCardViewController::showSendFailedAlert() {
    auto* alert = new ModalAlert(localizedString(QStringLiteral("Error")),
                                 localizedString(QStringLiteral("Your link could not be sent. Please try again.")),
                                 std::nullopt, std::nullopt,
                                 QList<ModalAlert::Button>{{localizedString(QStringLiteral("OK")), {}}});
    present(alert, true);
}

}  // namespace tolva
