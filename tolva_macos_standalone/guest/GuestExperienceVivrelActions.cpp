// The guest's actions on the AI portrait screen: the e-mail and text
// buttons with the actions card, Print, Take more and Done.

#include "guest/GuestExperienceVivrelViewController.h"

#include "guest/GuestExperienceRootViewController.h"
#include "guest/GuestExperienceVivrelStyle.h"
#include "guest/GuestPrint.h"
#include "guest/GuestScreenHelpers.h"
#include "guest/GuestSessionProducer.h"
#include "guestsession/GuestSession.h"
#include "guestsession/TakeMoreData.h"
#include "guestsession/VivrelProcessor.h"
#include "services/AppValues.h"
#include "session/Current.h"
#include "session/LocalizedStrings.h"
#include "support/AssetImages.h"
#include "support/WLog.h"
#include "widgets/ButtonShadowWrapper.h"
#include "widgets/CardContainerViewController.h"
#include "widgets/ContentCenteringScrollView.h"
#include "widgets/RoundedButton.h"
#include "widgets/StyleHelpers.h"
#include "widgets/ViewFactory.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/ScreenMetrics.h"

#include <QHBoxLayout>

namespace tolva {

namespace {

using vivrelstyle::byIdiom;
using vivrelstyle::pad;
using vivrelstyle::tenPercentOverWhite;

// A row of card buttons in a centring scroll view, page-wide.
struct ButtonRow {
    QWidget* stack;
    QHBoxLayout* layout;
};
// The stack has no parent yet. Either wrapRow hands it to a scroll view or the caller deletes it,
// as addResultButtons does when its row stays empty.
ButtonRow makeRow() {
    auto* stack = new QWidget();
    auto* layout = new QHBoxLayout(stack);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(int(byIdiom(20, 40)));
    return {stack, layout};
}

// The row is as high as a card from makeVivrelCardButton is wide, 120 on a phone and 200 on a pad,
// so the square cards fit it exactly. Change the two sizes together.
QWidget* wrapRow(QWidget* page, QWidget* stack) {
    auto* scroll = new ContentCenteringScrollView(page);
    scroll->setObjectName(QStringLiteral("vivrelButtonRow"));
    scroll->horizontalInset = byIdiom(20, 40);
    scroll->setContentView(stack);
    const int height = int(byIdiom(120, 200));
    scroll->setFixedHeight(height);
    stack->setFixedHeight(height);
    return scroll;
}

// A square card button; its tapped button joins the page's buttons.
QWidget* makeVivrelCardButton(const QString& image, const QString& title, const QString& identifier, const QColor& background,
                              std::vector<QPointer<QWidget>>& squareButtons, std::function<void()> action) {
    const ViewFactory factory{20, 20};
    QWidget* card = factory.makeCardButton(assetImage(image), false, localizedString(title), 20, background, brandColor3(), std::move(action));
    const int side = int(byIdiom(120, 200));
    card->setFixedSize(side, side);
    // The part with tag 3 takes the taps. It goes into squareButtons, which lets
    // enableSquareButtons switch it off while the actions card is open.
    if (QWidget* tapped = viewWithTag(card, 3)) {
        tapped->setAccessibleName(identifier);
        squareButtons.emplace_back(tapped);
    }
    return card;
}

}  // namespace

// Builds the row for a guest who has not yet said where to send the portrait. The event's actions
// decide which cards appear, and without an event the row is added empty.
void GuestExperienceVivrelViewController::addSendButtons(QWidget* page, QBoxLayout* layout) {
    const ButtonRow row = makeRow();
    const QColor background = tenPercentOverWhite(brandColor3());
    QPointer<GuestExperienceVivrelViewController> self(this);
    if (const std::optional<Event> event = Current::event()) {
        const std::set<QString>& actions = event->settings.actions;
        if (actions.count(QStringLiteral("email")))
            row.layout->addWidget(makeVivrelCardButton(QStringLiteral("email-grey"), QStringLiteral("Email"), QStringLiteral("email"), background,
                                                       squareButtons, [self] {
                                                           if (self) self->openCard(true);
                                                       }));
        // Text needs both the event's "sms" action and a privilege that allows text messages;
        // Email needs its action alone.
        if (actions.count(QStringLiteral("sms")) && canSendTextMessages(Current::privilegeFlags()))
            row.layout->addWidget(makeVivrelCardButton(QStringLiteral("icon-sms-2"), QStringLiteral("Text"), QStringLiteral("Text"), background,
                                                       squareButtons, [self] {
                                                           if (self) self->openCard(false);
                                                       }));
    }
    layout->addSpacing(int(byIdiom(20, 26)));
    // Kept because the compact page for the keyboard shows this row and hides its siblings.
    // setState clears the pointer when it empties the page.
    sendRow_ = wrapRow(page, row.stack);
    layout->addWidget(sendRow_);
    layout->addSpacing(int(byIdiom(20, 34)));
}

// Builds the lower half of the long-wait page: Print and Take more where they apply, or clip art
// in their place, then Done.
void GuestExperienceVivrelViewController::addResultButtons(QWidget* page, QBoxLayout* layout, const std::shared_ptr<GuestSession>& session) {
    // Read by handOver: with a send target set, canShowActions becomes false there once this row
    // has been built.
    printButtonShown = true;
    const ButtonRow row = makeRow();
    const QColor background = surfaceColors().grey248;
    QPointer<GuestExperienceVivrelViewController> self(this);
    const auto producer = GuestSessionProducer::make(session);
    if (producer && producer->canPrint())
        row.layout->addWidget(makeVivrelCardButton(QStringLiteral("icon-print"), QStringLiteral("Print"), QStringLiteral("Print"), background,
                                                   squareButtons, [self] {
                                                       if (self) self->printPressed();
                                                   }));
    if (session && session->showTakeMore) {
        // Made without an action, because takeMorePressed wants the tapped button itself in order
        // to disable it. The handler is attached below, where the button is passed in.
        QWidget* card = makeVivrelCardButton(QStringLiteral("icon-capture"), QStringLiteral("Take more"), QStringLiteral("Take more"),
                                             background, squareButtons, {});
        QPointer<QWidget> tapped = squareButtons.back();
        if (auto* button = qobject_cast<UIClosureButton*>(tapped.data()))
            button->onTouchUpInside = [self](UIClosureButton* b) {
                if (self) self->takeMorePressed(b);
            };
        row.layout->addWidget(card);
    }

    layout->addSpacing(int(byIdiom(10, 26)));
    // setState empties squareButtons before it builds a page, so an empty list here means that
    // neither Print nor Take more was added.
    if (!squareButtons.empty()) {
        layout->addWidget(wrapRow(page, row.stack));
    } else {
        // No scroll view has taken the stack in this branch, so it has to be deleted here.
        delete row.stack;
        QLabel* image = vivrelstyle::makeClipArt(page);
        layout->addWidget(image);
    }
    layout->addSpacing(32);

    auto* done = new RoundedButton(brandColor3(), std::nullopt, std::nullopt, byIdiom(60, 80), 40, byIdiom(24, 30), 12, false, true);
    done->applyStyle(brandColor3(), std::nullopt, std::nullopt, false, byIdiom(60, 80), 40, byIdiom(24, 30));
    done->setTitleColor(Qt::white);
    done->setText(localizedString(QStringLiteral("Done")));
    done->setAccessibleName(QStringLiteral("Done"));
    done->onTouchUpInside = [self](UIClosureButton* button) {
        // Disabled before anything else, so that a second click does not run donePressed again.
        button->setEnabled(false);
        if (self) self->donePressed();
    };
    doneButton = done;
    auto* wrapper = new ButtonShadowWrapper(done, page);
    layout->addWidget(wrapper, 0, Qt::AlignHCenter);
}

// Takes the session current at the tap, not the one the page was built with. The callback rebuilds
// the page in its present state; it must force this, since setState otherwise ignores a state that
// is already set.
void GuestExperienceVivrelViewController::printPressed() {
    const std::shared_ptr<GuestSession> session = Current::guestSession();
    const auto producer = GuestSessionProducer::make(session);
    if (!producer) return;
    QPointer<GuestExperienceVivrelViewController> self(this);
    GuestPrint::printPressed(producer, this, view(), bottomCardContainer(), true, [self] {
        if (self && self->state) self->setState(*self->state, true);
    });
}

void GuestExperienceVivrelViewController::takeMorePressed(QWidget* button) {
    if (button) button->setEnabled(false);
    // Stored on the session before done is called, in the same order as in backPressed. Without a
    // session the guest still leaves the screen.
    if (const std::shared_ptr<GuestSession> session = Current::guestSession()) session->takeMoreData = TakeMoreData::make(session);
    if (guestRootVC) guestRootVC->done(false);
}

void GuestExperienceVivrelViewController::donePressed() {
    const std::optional<Event> event = Current::event();
    // The automatic send needs both an event and a session; leaving the screen needs neither.
    if (const std::shared_ptr<GuestSession> session = Current::guestSession(); event && session) session->uploads.dataCollectionAutoSend(*event);
    if (guestRootVC) guestRootVC->done(false);
}

// ---- The actions card

CardContainerViewController* GuestExperienceVivrelViewController::bottomCardContainer() {
    // Made on first use, kept for later cards and deleted by the destructor. entryCard and
    // leaveCompactLayout read container_ directly, so that merely asking about a card does not
    // create a container.
    if (!container_)
        container_ = new CardContainerViewController(this, CardContainerViewController::CardStyle::bottom(byIdiom(260, 445)), nullptr, true, true);
    return container_;
}

// Opens the card for an e-mail address or a phone number. In preview mode it shows an alert and
// changes nothing else.
void GuestExperienceVivrelViewController::openCard(bool email) {
    if (Current::isPreviewMode()) return showLaunchEventRequiredAlert(this);
    // From here setState ignores new states, so a job update cannot rebuild the page under the
    // card. cardClosed and afterSend clear the flag and then catch up with the job.
    userInputInProgress = true;
    enableSquareButtons(false);
    const std::shared_ptr<GuestSession> session = Current::guestSession();
    auto* card = new GuestExperienceActionsCardViewController(GuestExperienceActionsCardViewController::State::showingActions(),
                                                              WeakActionsRoot(guestRootVC.data(), guestRootVC.data()), this,
                                                              GuestSessionProducer::make(session), true);
    QPointer<GuestExperienceVivrelViewController> self(this);
    QPointer<GuestExperienceActionsCardViewController> weakCard(card);
    // A card that is still up goes first, and the new one is pushed from the completion. Both the
    // screen and the card are held weakly, as either may be gone by then.
    bottomCardContainer()->dismissNow([self, weakCard, email] {
        if (!self || !weakCard) return;
        self->bottomCardContainer()->pushCard(
            weakCard,
            [self, weakCard, email] {
                if (!self || !weakCard) return;
                const QRect screen = platform::ui::ScreenMetrics::mainScreenBounds();
                const bool landscape = screen.width() > screen.height();
                // How far the send button's lower edge lies from the lower edge of the card's
                // holder; negative is up. On an upright phone, with the holder ending at y 800 and
                // a button 60 high, the button's top is 800 - 80 - 60 = 660.
                const double c = pad() ? (landscape ? -130 : -20) : (landscape ? -120 : -80);
                if (self->bottomRightButton && self->bottomCardContainer()->view()) {
                    QWidget* holder = self->bottomCardContainer()->view();
                    const QPoint bottom = holder->mapTo(self->view(), QPoint(0, holder->height()));
                    QWidget* b = self->bottomRightButton;
                    b->move(b->x(), int(bottom.y() + c - b->height()));
                }
                // The input is made after the button has been placed, and in this same callback,
                // so the card is already in the container.
                if (email) weakCard->makeEmailInput();
                else weakCard->makePhoneNumberInput();
            },
            {}, {},
            [self] {
                if (!self) return;
                // The card's views were added later and would lie over these three buttons, so
                // they are brought to the front again.
                if (self->topRightButton) self->topRightButton->raise();
                if (self->bottomRightButton) self->bottomRightButton->raise();
                if (self->backButton) self->backButton->raise();
            });
    });
}

// Turns the back button into a close button. While closeButtonClosure is set, backPressed runs it
// instead of leaving the screen; the closure dismisses the card, and cardClosed puts the page
// right afterwards.
void GuestExperienceVivrelViewController::actionsCardWillShowInput(GuestExperienceActionsCardViewController*) {
    if (!Current::guestSession()) return;
    setBackButtonImage(QStringLiteral("close-x"));
    QPointer<GuestExperienceVivrelViewController> self(this);
    closeButtonClosure = [self] {
        if (!self) return;
        self->bottomCardContainer()->dismiss(true, [self] {
            if (self) self->cardClosed();
        });
    };
}

// The screen sends by itself through sendFromCard, so the answer to the card is false.
bool GuestExperienceVivrelViewController::actionsCardShouldSend(const QStringList& emails, const std::optional<QString>& phoneNumber,
                                                                const ActionsCardUserInput& userInput) {
    sendFromCard(emails, phoneNumber, userInput.action);
    return false;
}

void GuestExperienceVivrelViewController::sendFromCard(const QStringList& emails, const std::optional<QString>& phoneNumber,
                                                       const GuestActionCompleted& completed) {
    const std::shared_ptr<GuestSession> session = Current::guestSession();
    // Without a session nothing is sent or recorded, and the card stays open.
    if (!session) return;
    session->uploads.sendToGuest(emails, phoneNumber, nullptr);
    {
        // The list of completed actions is changed under the session's hold. The inner block ends
        // the hold before the card is dismissed and the page rebuilt.
        auto held = session->hold();
        session->completedActions.push_back(completed);
    }
    hideCornerButtons();
    QPointer<GuestExperienceVivrelViewController> self(this);
    bottomCardContainer()->dismiss(true, [self] {
        if (self) self->afterSend();
    });
}

// The current card if it is asking for an address or number, otherwise null. A card that shows
// anything else must not trigger the compact layout.
GuestExperienceActionsCardViewController* GuestExperienceVivrelViewController::entryCard() const {
    if (!container_) return nullptr;
    auto* card = qobject_cast<GuestExperienceActionsCardViewController*>(container_->currentCard.data());
    const bool entry = card && card->state() && card->state()->kind == GuestExperienceActionsCardViewController::State::Kind::userInput;
    return entry ? card : nullptr;
}

// Makes room for typing: the page shrinks to its row of tiles, the card fills the space down to
// the keyboard, and the send button moves beside the text field. It can run again while the
// keyboard is up, for example when its height changes.
void GuestExperienceVivrelViewController::keyboardWillShow(const platform::Notification& n) {
    const QVariant end = n.userInfo.value(platform::ui::keyboardFrameEndUserInfoKey);
    GuestExperienceActionsCardViewController* card = entryCard();
    // entryCard returns null when there is no container, so container_ may be read at the end of
    // this condition. Keep the card test before it.
    if (!end.isValid() || !userInputInProgress || !card || !sendRow_ || !mainView || !container_->sizeConstraint) return;
    QWidget* v = view();
    // The keyboard's frame is taken as window coordinates and brought into this view's through
    // global ones.
    const int top = v->mapFromGlobal(v->window()->mapToGlobal(end.toRect().topLeft())).y();
    // A keyboard that starts at or below the view's lower edge covers nothing, so the normal
    // layout returns.
    if (top >= v->height()) return leaveCompactLayout();
    // With keyboardTop_ set, the layout pass takes its compact branch. It has to run now, because
    // the lines below measure from the page's new lower edge.
    keyboardTop_ = top;
    viewDidLayoutSubviews();
    // The card fills the room between the tiles and the keyboard.
    const double gap = byIdiom(8, 10);
    // QRect's bottom is the last row inside the rectangle, hence the + 1. With the keyboard at
    // 500, a page ending at 200 and a gap of 8, the room is 292. A negative room counts as 0
    // below.
    const double room = top - (mainView->geometry().bottom() + 1) - gap;
    container_->sizeConstraint->constant = std::max(room, 0.0) + container_->behindCardUnderhang;
    container_->layOut();
    card->setCompactEntry(true);
    // Send beside the field, from the card's resting place (it may still be sliding in).
    QWidget* send = bottomRightButton;
    QLineEdit* field = card->state()->input.textfield;
    // The sum below adds field->y() to the card's top, which holds only if the field is a direct
    // child of the card's view.
    if (!send || !field || field->parentWidget() != card->view()) return;
    // Remembered the first time only; a repeated call would otherwise save the compact position as
    // the one to return to.
    if (!sendHomeY_) sendHomeY_ = send->y();
    const int cardTop = mainView->geometry().bottom() + 1 + int(gap);
    // Centres the button on the field. With the card at 208, a field at 20 that is 40 high and a
    // button 60 high, y is 208 + 20 + 20 - 30 = 218.
    send->move(send->x(), cardTop + field->y() + field->height() / 2 - send->height() / 2);
    send->raise();
}

// Undoes keyboardWillShow and layOutCompactPage. It returns at once if the compact layout is not
// in use, so setState, cardClosed, afterSend and viewWillDisappear can call it without asking
// first.
void GuestExperienceVivrelViewController::leaveCompactLayout() {
    if (!keyboardTop_) return;
    // Reset before the layout pass below, which would otherwise take the compact branch again.
    keyboardTop_.reset();
    // Shows just the widgets that the compact page hid, leaving alone those hidden for another
    // reason. The pointers are weak, as a widget may have been deleted since.
    for (const QPointer<QWidget>& hidden : compactHidden_)
        if (hidden) hidden->show();
    compactHidden_.clear();
    if (mainView && mainView->layout()) {
        // layOutCompactPage switched the page's layout off. The invalidate drops sizes worked out
        // before the children came back.
        mainView->layout()->setEnabled(true);
        mainView->layout()->invalidate();
    }
    if (container_ && container_->sizeConstraint) {
        container_->sizeConstraint->constant = container_->containerSize(QSizeF(platform::ui::ScreenMetrics::mainScreenBounds().size()));
        container_->layOut();
    }
    if (auto* card = qobject_cast<GuestExperienceActionsCardViewController*>(container_ ? container_->currentCard.data() : nullptr))
        card->setCompactEntry(false);
    if (sendHomeY_ && bottomRightButton) bottomRightButton->move(bottomRightButton->x(), *sendHomeY_);
    sendHomeY_.reset();
    viewDidLayoutSubviews();
    // The pass above sets the page's frame; this places the children in it at once.
    if (mainView && mainView->layout()) mainView->layout()->activate();
}

// Needs mainView and sendRow_ to exist; viewDidLayoutSubviews checks both. The page becomes just
// high enough for the tiles, and its other children are hidden.
void GuestExperienceVivrelViewController::layOutCompactPage(QRectF frame, double top, double gap) {
    QWidget* page = mainView;
    // An active layout would move the row away from the place set by hand below.
    if (page->layout()) page->layout()->setEnabled(false);
    for (QWidget* child : page->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (child != sendRow_ && child->isVisible()) {
            child->hide();
            compactHidden_.emplace_back(child);
        }
    // The page rises beside the back button: its tiles are centred, clear of it.
    frame.moveTop(top);
    // On a phone this is 120 + 2 * 8 = 136, on a pad 200 + 2 * 20 = 240.
    frame.setHeight(sendRow_->height() + 2 * gap);
    page->setGeometry(frame.toRect());
    sendRow_->setGeometry(0, int(gap), page->width(), sendRow_->height());
}

void GuestExperienceVivrelViewController::cardClosed() {
    leaveCompactLayout();
    // Must be cleared before setState below, which ignores changes while it is set.
    userInputInProgress = false;
    enableSquareButtons(true);
    hideCornerButtons();
    const auto processor = processorOf(Current::guestSession());
    if (!processor) return;
    using Kind = VivrelProcessor::State::Kind;
    // The job may have ended while the card was open, when setState ignored the result. An end
    // state is shown now; otherwise the page stays as it was.
    const Kind kind = processor->currentState().kind;
    if (kind == Kind::done) setState(State::done, true);
    else if (kind == Kind::failed) setState(State::error, true);
}

// Runs once the card has gone after a send. The page is rebuilt even if the state is unchanged,
// because setState reads the send target again and words the page to match it.
void GuestExperienceVivrelViewController::afterSend() {
    leaveCompactLayout();
    userInputInProgress = false;
    enableSquareButtons(true);
    // The card is closed, so the next press of the back button must leave the screen instead of
    // dismissing it.
    closeButtonClosure = nullptr;
    setBackButtonImage(QStringLiteral("icon-arrow-back"));
    const auto processor = processorOf(Current::guestSession());
    if (!processor) return;
    using Kind = VivrelProcessor::State::Kind;
    const VivrelProcessor::State st = processor->currentState();
    State next = State::determiningWait;
    switch (st.kind) {
    case Kind::listening:
        // A job that is listened to but has no document yet keeps determiningWait from above. With
        // a document, a long wait gives waitLong and any other wait gives waitShort.
        if (st.document) next = st.document->wait == VivrelWait::long_ ? State::waitLong : State::waitShort;
        break;
    case Kind::virginal:
    case Kind::uploading:
    case Kind::uploaded: next = State::determiningWait; break;
    case Kind::downloading: next = State::waitShort; break;
    case Kind::done: next = State::done; break;
    case Kind::failed: next = State::error; break;
    }
    setState(next, true);
}

}  // namespace tolva
