/*
 * Runs the guest's actions card as a state machine with three states: a row of actions, the entry
 * of an email address or phone number, and its confirmation. Starting an entry bundles a field,
 * its texts and a validator into a UserInput, and setState() clears the view and builds the new
 * state from it. A valid entry ends editing, which leads to confirmation, and confirming hands the
 * input to sendPressed(). The closure in layout_ places whatever is shown and is replaced on each
 * rebuild. Observers are added when the card appears and removed when it disappears.
 */
#include "guest/GuestExperienceActionsCardViewController.h"

#include "session/LocalizedStrings.h"
#include "widgets/StyleHelpers.h"
#include "guest/PhoneNumberInputView.h"
#include "guest/PhoneNumberTextField.h"
#include "guestsession/GuestSession.h"
#include "platform/cloud/StorageTask.h"
#include "platform/ui/Animation.h"
#include "platform/ui/InputViews.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/ScreenMetrics.h"
#include "printing/GuestMediaProducer.h"
#include "session/Current.h"
#include "support/AssetImages.h"
#include "support/EmailAddressPattern.h"
#include "support/WLog.h"
#include "widgets/ButtonShadowWrapper.h"
#include "widgets/ContentCenteringScrollView.h"
#include "widgets/RoundIconView.h"
#include "widgets/RoundedButton.h"
#include "support/WeakAsync.h"

#include <QApplication>
#include <QGuiApplication>
#include <QInputMethod>
#include <QHBoxLayout>

namespace tolva {

namespace {

using platform::ui::ScreenMetrics;

bool pad() { return ScreenMetrics::isPad(); }
double byIdiom(double padValue, double other) { return pad() ? padValue : other; }
// True only for the phone idiom with a screen wider than high: 844 by 390 counts, while a square
// screen or a wide pad does not.
bool phoneLandscape() {
    const QRect screen = ScreenMetrics::mainScreenBounds();
    return ScreenMetrics::idiom() == platform::ui::Idiom::phone && screen.width() > screen.height();
}

// The parent owns the label. It is shown explicitly because a child added to a parent that is
// already visible stays hidden until then.
QLabel* makeLabel(QWidget* parent, const QString& text, const QColor& color, const QFont& font) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(color.name()));
    label->show();
    return label;
}

}  // namespace

// The last kind breaks out to the final return, so there is a result on each path through the
// function.
QString GuestExperienceActionsCardViewController::State::description() const {
    switch (kind) {
    case Kind::userInput: return QStringLiteral("userInput");
    case Kind::confirmingInput: return QStringLiteral("confirmingInput");
    case Kind::showingActions: break;
    }
    return QStringLiteral("showingActions");
}

// Only stores the starting state; nothing is built until viewDidLoad() passes it to setState().
// The delegate is kept twice, as its own type and as a QObject, and delegate() needs both.
GuestExperienceActionsCardViewController::GuestExperienceActionsCardViewController(
    State state, WeakActionsRoot root, ActionsCardDelegate* delegate, std::shared_ptr<GuestMediaProducer> producer,
    bool guestContext)
    : guestRootVC(root),
      guestMediaProducer(std::move(producer)),
      openedInGuestContext(guestContext),
      margin(byIdiom(80, 40)),
      delegateObject_(dynamic_cast<QObject*>(delegate)),
      delegate_(delegate),
      fieldHolder_(std::make_unique<QWidget>()) {
    WLog(QStringLiteral("GuestExperienceActionsCardVC: init state=") + state.description());
    // The log line above still reads the state, so the move has to come after it.
    state_ = std::move(state);
    auto* toolbar = new QToolBar;
    toolbar->setObjectName(QStringLiteral("predictionToolbar"));
    toolbar->setFixedHeight(44);
    toolbar->hide();
    predictionToolbar = toolbar;
}

GuestExperienceActionsCardViewController::~GuestExperienceActionsCardViewController() {
    WLog(QStringLiteral("GuestExperienceActionsCardVC: DEINIT"));
    auto& center = platform::NotificationCenter::defaultCenter();
    // viewWillDisappear() normally removes the observers and resets the tokens. These checks cover
    // a card that is destroyed while it is still observing.
    if (filesUploadedToken_) center.removeObserver(filesUploadedToken_);
    if (uploadTaskToken_) center.removeObserver(uploadTaskToken_);
    for (const auto& token : {keyboardShowToken_, keyboardHideToken_})
        if (token) center.removeObserver(token);
    // The task is held weakly, so it is locked first. If it has already ended its life there is
    // nothing left to unregister from.
    if (uploadTaskObserver)
        if (const auto task = uploadTaskObserver->task.lock()) task->removeObserver(uploadTaskObserver->handle);
    // The constructor made the toolbar without a parent, so it is deleted here. Deleting a null
    // pointer does nothing.
    delete predictionToolbar.data();
}

// Gives the delegate only while its QObject side is non-null. A delegate that is not a QObject
// failed the cast in the constructor and is treated as absent, so callers must test the result
// each time.
ActionsCardDelegate* GuestExperienceActionsCardViewController::delegate() const {
    return delegateObject_ ? delegate_ : nullptr;
}

// One set for the whole process, shared by all cards and never cleared in this code. sendPressed()
// fills it, and updatePredictions() uses it only as a filter over the current guest's own
// addresses.
QSet<QString>& GuestExperienceActionsCardViewController::rememberedEmailAddresses() {
    static QSet<QString> addresses;
    return addresses;
}

// ---- Lifecycle

void GuestExperienceActionsCardViewController::viewDidLoad() {
    QWidget* v = view();
    v->setObjectName(QStringLiteral("actionsCard"));
    v->setAttribute(Qt::WA_StyledBackground);
    // The selector matches the object name set above. It keeps the background on the card itself,
    // whereas a rule without a selector would also reach the child widgets.
    v->setStyleSheet(QStringLiteral("#actionsCard { background: %1; }").arg(surfaceColors().white.name()));
    // Builds the state given to the constructor. Without a current event setState() returns early,
    // and the view then stays empty until a later call.
    if (state_) setState(*state_);
    viewDidLoadCompleted = true;
}

// Each observer is added only if its token is empty, so appearing twice without disappearing in
// between does not register it twice.
void GuestExperienceActionsCardViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    layOut();
    // The row is moved by 200 before the card is seen, and viewDidAppear() moves it back, so it
    // slides into place on screen.
    if (scrollview) scrollview->scrollForward(200);
    auto& center = platform::NotificationCenter::defaultCenter();
    QPointer<GuestExperienceActionsCardViewController> self(this);
    // Both are handled on the main queue: the waiting blocks and the
    // observation are the main thread's.
    if (!filesUploadedToken_)
        filesUploadedToken_ = center.addObserver(GuestSession::fileUploadsCreatedNotification, nullptr,
                                                 platform::DispatchQueue::main(), [self](const platform::Notification&) {
                                                     if (self) self->filesUploadedNotificationReceived();
                                                 });
    if (!uploadTaskToken_)
        uploadTaskToken_ = center.addObserver(QStringLiteral("guest-session.file-upload-task-available"), nullptr,
                                              platform::DispatchQueue::main(), [self](const platform::Notification& n) {
                                                  if (self) self->uploadTaskReady(n);
                                              });
    if (!keyboardShowToken_)
        keyboardShowToken_ = center.addObserver(platform::ui::keyboardWillShowNotification, nullptr, nullptr,
                                                [self](const platform::Notification& n) {
                                                    // A notification without an end frame is ignored;
                                                    // converting the missing value would give an empty
                                                    // rectangle and a wrong keyboard position.
                                                    const QVariant end = n.userInfo.value(platform::ui::keyboardFrameEndUserInfoKey);
                                                    if (self && end.isValid()) self->keepSendAboveKeyboard(end.toRect());
                                                });
    if (!keyboardHideToken_)
        keyboardHideToken_ = center.addObserver(platform::ui::keyboardWillHideNotification, nullptr, nullptr,
                                                [self](const platform::Notification&) {
                                                    if (self) self->keepSendAboveKeyboard(std::nullopt);
                                                });
}

void GuestExperienceActionsCardViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    // Only the action row has a scroller, so the entry and confirmation states stop here.
    if (!scrollview) return;
    QPointer<ContentCenteringScrollView> scroller = scrollview;
    // The delayed call is tied to this particular scroller. If the state changes within the 0.3
    // seconds, the old scroller goes away and the new one is not moved by mistake.
    asyncAfterIfAlive(platform::DispatchQueue::main(), 0.3, scroller, [scroller] {
        if (scroller) scroller->scrollBackward(200);
    });
}

void GuestExperienceActionsCardViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    auto& center = platform::NotificationCenter::defaultCenter();
    if (filesUploadedToken_) center.removeObserver(filesUploadedToken_);
    if (uploadTaskToken_) center.removeObserver(uploadTaskToken_);
    // The tokens must be emptied as well as unregistered, because viewWillAppear() takes a set
    // token to mean that the observer is still in place.
    filesUploadedToken_.reset();
    uploadTaskToken_.reset();
    // Iterates over the addresses of the members so that the reset reaches them. Iterating over
    // values, as the destructor does, would reset only copies.
    for (auto* token : {&keyboardShowToken_, &keyboardHideToken_}) {
        if (*token) center.removeObserver(*token);
        token->reset();
    }
    // Puts a lifted Send button back. In compact mode this call returns early, but then nothing is
    // lifted, because switching to compact has already sent the button home.
    keepSendAboveKeyboard(std::nullopt);
    setCompactEntry(false);
    if (uploadTaskObserver) {
        if (const auto task = uploadTaskObserver->task.lock()) task->removeObserver(uploadTaskObserver->handle);
        uploadTaskObserver.reset();
    }
}

void GuestExperienceActionsCardViewController::viewDidLayoutSubviews() { layOut(); }

void GuestExperienceActionsCardViewController::layOut() {
    // Does nothing before the view is loaded, or while layout_ is empty between removeSubviews()
    // and the next build.
    if (isViewLoaded() && layout_) layout_();
}

// ---- States

void GuestExperienceActionsCardViewController::removeSubviews() {
    // Takes only the direct children, since deeper widgets go with their parents. The members that
    // refer to removed widgets are cleared at the end, so later code sees null instead of
    // something on its way out.
    QWidget* v = view();
    for (QWidget* old : v->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        old->hide();
        // Text fields are kept alive in fieldHolder_, because the UserInput still points to them:
        // the field the guest typed into is shown again for confirmation and once more after "No".
        if (qobject_cast<QLineEdit*>(old)) {
            old->setParent(fieldHolder_.get());
            continue;
        }
        // Leaves the view at once but is deleted later from the event loop. The state change may
        // have been started by one of these very buttons, and deleting it here would pull it away
        // inside its own click handler.
        old->setParent(nullptr);
        old->deleteLater();
    }
    layout_ = nullptr;
    alertLabel = nullptr;
    qrCodeButton = nullptr;
    stackview = nullptr;
    scrollview = nullptr;
    spinnerView = nullptr;
    label = nullptr;
}

// The only way to change what the card shows: the old content is removed completely and the new
// state is built from nothing. Without a current event the call is ignored and the old state stays
// in force.
void GuestExperienceActionsCardViewController::setState(State newState) {
    if (!Current::event()) return;
    // Clearing the focus below ends editing, which calls textFieldDidEndEditing(). The flag makes
    // that call return at once; otherwise a valid entry would start a second state change inside
    // this one.
    isSettingState = true;
    state_ = newState;
    if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
    removeSubviews();
    ActionsCardDelegate* owner = delegate();
    if (owner) {
        // The owner's corner buttons start out hidden in each state, and buildInputViews() shows
        // the one it needs. Dropping the closure keeps the earlier entry's handler from staying
        // attached.
        owner->bottomRightButtonClosure = nullptr;
        if (owner->bottomRightButton) platform::ui::setAlpha(owner->bottomRightButton, 0);
        if (owner->topRightButton) platform::ui::setAlpha(owner->topRightButton, 0);
    }
    switch (newState.kind) {
    case State::Kind::userInput:
        if (newState.input.action.kind == GuestActionCompleted::Kind::email ||
            newState.input.action.kind == GuestActionCompleted::Kind::sms)
            buildInputViews(newState.input, std::nullopt, false);
        break;
    case State::Kind::confirmingInput:
        buildInputViews(newState.input, localizedString(QStringLiteral("Send to")), true);
        // Must follow buildInputViews(), because it wraps the layout_ closure set there. In the
        // reverse order the button row would lose its placement.
        buildConfirmationButtons(newState.input);
        break;
    case State::Kind::showingActions:
        // The close button is hidden only here; the other two states leave its alpha as it is.
        if (owner)
            if (QWidget* close = owner->actionsCardCloseButton()) platform::ui::setAlpha(close, 0);
        buildActionsRow();
        break;
    }
    isSettingState = false;
}

// ---- Entry

void GuestExperienceActionsCardViewController::buildInputViews(const UserInput& input,
                                                               const std::optional<QString>& title, bool confirming) {
    // Serves both entry and confirmation. When confirming, the same field is shown but made
    // read-only, and no Send button is set up. Without a field or keyboard type nothing is built.
    QLineEdit* field = input.textfield;
    if (!field || !input.keyboardType) return;
    QWidget* v = view();
    const bool entry = input.action.kind == GuestActionCompleted::Kind::email ||
                       input.action.kind == GuestActionCompleted::Kind::sms;

    // The confirmation passes its own title, "Send to". An entry passes none and so shows the
    // instruction carried by the input.
    QLabel* instruction = makeLabel(v, title.value_or(input.instructionalText.value_or(QString())),
                                    greyAndAlertColors().darkGrey, idiomFont(byIdiom(36, 30), QFont::Normal));
    instruction->setObjectName(QStringLiteral("instructionLabel"));
    QPointer<QLabel> iconView;
    if (input.icon && !input.icon->isNull()) {
        auto* icon = new QLabel(v);
        icon->setObjectName(QStringLiteral("instructionIcon"));
        const QImage tinted = RoundIconView::tinted(*input.icon, input.icon->size(), tintOverWhite(brandColor3(), 0.3));
        // Fits the icon into 56 by 48 without distortion, so a square image of 100 by 100 becomes
        // 48 by 48.
        icon->setPixmap(QPixmap::fromImage(tinted.scaled(56, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        icon->setAlignment(Qt::AlignCenter);
        icon->show();
        iconView = icon;
    }

    // Takes the field back out of fieldHolder_. Changing the parent hides a Qt widget, which is
    // why the field is shown again further down.
    field->setParent(v);
    QFont fieldFont = idiomFont(byIdiom(60, 40), QFont::Bold);
    field->setFont(fieldFont);
    field->setStyleSheet(QStringLiteral("color: black; background: transparent; border: none;"));
    platform::ui::attachTextFieldDelegate(field, this);
    if (qobject_cast<PhoneNumberTextField*>(field)) {
        // The keypad is created once per field and reused when the same field returns after "No".
        if (!platform::ui::inputView(field)) platform::ui::setInputView(field, new PhoneNumberInputView(field));
    } else if (input.action.kind == GuestActionCompleted::Kind::email) {
        platform::ui::setInputAccessoryView(field, predictionToolbar);
    }
    field->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText |
                               (*input.keyboardType == KeyboardType::emailAddress ? Qt::ImhEmailCharactersOnly
                                                                                  : Qt::ImhDialableCharactersOnly));
    // These four settings together turn the confirmed field into plain text: it cannot be cleared,
    // edited, focused or clicked. They are set both ways because the same field may go back to
    // being editable.
    field->setClearButtonEnabled(!confirming);
    field->setReadOnly(confirming);
    field->setFocusPolicy(confirming ? Qt::NoFocus : Qt::StrongFocus);
    field->setAttribute(Qt::WA_TransparentForMouseEvents, confirming);
    field->show();

    QPointer<QLabel> alert;
    if (entry) {
        // Restores what was entered, so "No" brings the guest back to the earlier text instead of
        // an empty field.
        field->setText(input.text.value_or(QString()));
        QLabel* line = makeLabel(v, localizedString(QStringLiteral("Hmm, that doesn't look right...")),
                                 greyAndAlertColors().alertRed, idiomFont(byIdiom(36, 24), QFont::DemiBold));
        line->setObjectName(QStringLiteral("alertLabel"));
        // The warning is made transparent rather than hidden, so it keeps its place and only its
        // alpha changes when an entry fails or the guest types again.
        platform::ui::setAlpha(line, 0);
        alertLabel = line;
        alert = line;
    }

    QPointer<QLabel> instructionRef(instruction);
    QPointer<QLineEdit> fieldRef(field);
    QPointer<QWidget> container = v;
    QPointer<GuestExperienceActionsCardViewController> card(this);
    const double m = margin;
    // Captures by value, since the closure is stored in layout_ and runs long after this function
    // has returned. Compact mode is read from the card on each run, so switching it needs only a
    // new layout pass.
    auto placeEntry = [=] {
        if (!container || !instructionRef || !fieldRef) return;
        const int width = container->width();
        const bool compact = card && card->compactEntry_ && entry && !confirming;
        instructionRef->setVisible(!compact);
        if (iconView) iconView->setVisible(!compact);
        int trailing = width - 20;
        if (iconView) {
            // The icon sits at the right margin and limits the label. On a pad 1000 wide with a
            // margin of 80, the icon starts at 1000 - 80 - 56 = 864, trailing is 844, and the
            // label gets at most 764.
            const QRect iconRect(int(width - m - 56), 0, 56, 48);
            trailing = iconRect.left() - 20;
            const int labelHeight = instructionRef->sizeHint().height();
            const int top = int(byIdiom(62, 40));
            // Centres the 48-high icon on the label's line: with the label at 62 and 44 high, the
            // icon's top is 62 + 22 - 24 = 60, and both have their middle at 84.
            iconView->setGeometry(iconRect.translated(0, top + labelHeight / 2 - 24));
        }
        const int labelWidth = std::min(instructionRef->sizeHint().width(), std::max(0, trailing - int(m)));
        instructionRef->setGeometry(int(m), int(byIdiom(62, 40)), labelWidth, instructionRef->sizeHint().height());
        int fieldTop = instructionRef->geometry().bottom() + 1 + int(byIdiom(30, 10));
        int fieldWidth = entry ? std::max(0, int(width - 2 * m)) : fieldRef->sizeHint().width();
        if (compact) {
            fieldTop = int(byIdiom(16, 10));
            ActionsCardDelegate* owner = card->delegate();
            if (QWidget* send = owner ? owner->bottomRightButton.data() : nullptr; send && send->parentWidget()) {
                // Send has a different parent, so its position goes through global coordinates
                // into the card's. With Send at 600 and a margin of 40 the field may be 600 - 20 -
                // 40 = 540 wide, unless it was narrower already.
                const int sendLeft = container->mapFromGlobal(send->parentWidget()->mapToGlobal(send->pos())).x();
                fieldWidth = std::clamp(sendLeft - 20 - int(m), 0, fieldWidth);
            }
        }
        fieldRef->setGeometry(int(m), fieldTop, fieldWidth, fieldRef->sizeHint().height());
        // Hangs below the field, so it has to be placed after the field has its new geometry.
        if (alert)
            alert->setGeometry(int(m), fieldRef->geometry().bottom() + 1 + (compact ? 8 : int(byIdiom(30, 20))),
                               std::max(0, int(width - 2 * m)), alert->sizeHint().height());
    };
    layout_ = placeEntry;
    if (!entry) {
        placeEntry();
        return;
    }

    if (!confirming)
        if (ActionsCardDelegate* owner = delegate()) {
            // Send acts like the return key. A field that implements the delegate interface itself
            // is asked first, and otherwise the delegate attached to it, so both routes run the
            // same validation.
            auto sendEntry = [fieldRef](UIClosureButton*) {
                QLineEdit* f = fieldRef;
                if (!f) return;
                auto* asked = dynamic_cast<platform::ui::TextFieldDelegate*>(f);
                if (!asked) asked = platform::ui::textFieldDelegate(f);
                if (asked) asked->textFieldShouldReturn(f);
            };
            QWidget* button = nullptr;
            // A phone held sideways uses the top right button and everything else the bottom right
            // one. Only the bottom right one is lifted by keepSendAboveKeyboard().
            if (ScreenMetrics::idiom() == platform::ui::Idiom::phone && phoneLandscape()) {
                owner->topRightButtonClosure = sendEntry;
                button = owner->topRightButton;
            } else {
                owner->bottomRightButtonClosure = sendEntry;
                button = owner->bottomRightButton;
            }
            if (button) {
                if (auto* inner = button->findChild<QPushButton*>()) {
                    inner->setText(localizedString(QStringLiteral("Send")));
                    inner->setAccessibleName(QStringLiteral("Send"));
                    // Like a key: a tap keeps the field's keyboard (and so
                    // Send's place above it) until the entry is checked.
                    inner->setFocusPolicy(Qt::NoFocus);
                }
                platform::ui::setAlpha(button, 1);
            }
        }
    placeEntry();
    if (confirming) return;
    field->setFocus(Qt::OtherFocusReason);
    // A touch kiosk's guest gets the keyboard with the entry, without a tap
    // on the field (the keypad of a phone field comes with its focus).
    if (!platform::ui::inputView(field))
        platform::DispatchQueue::main()->async([fieldRef] {
            // Focus is tested again because the block runs later, when the guest may have moved on
            // or the field may be gone.
            if (fieldRef && fieldRef->hasFocus()) QGuiApplication::inputMethod()->show();
        });
}

// Send must return to its home position before it is forgotten, because keepSendAboveKeyboard()
// does nothing while compact mode is on and could not put it back.
void GuestExperienceActionsCardViewController::setCompactEntry(bool compact) {
    if (compact == compactEntry_) return;
    // The owner places Send beside the compact entry's field.
    if (compact && liftedSend_) liftedSend_->move(liftedSend_->x(), sendHomeY_);
    if (compact) liftedSend_ = nullptr;
    compactEntry_ = compact;
    layOut();
}

// A missing rectangle means the keyboard is gone. Any button lifted earlier is put back first,
// also when the owner now has a different Send button, and a new lift happens only while the guest
// is typing.
void GuestExperienceActionsCardViewController::keepSendAboveKeyboard(const std::optional<QRect>& keyboard) {
    if (compactEntry_) return;
    ActionsCardDelegate* owner = delegate();
    QWidget* send = owner ? owner->bottomRightButton.data() : nullptr;
    if (liftedSend_ && (!keyboard || liftedSend_ != send)) liftedSend_->move(liftedSend_->x(), sendHomeY_);
    if (!keyboard) liftedSend_ = nullptr;
    const bool entry = state_ && state_->kind == State::Kind::userInput;
    if (!keyboard || !send || !send->parentWidget() || !entry) return;
    QWidget* parent = send->parentWidget();
    // The home position is noted only on the first lift. With home at 700 and 300 covered, Send
    // goes to 400; if the keyboard then grows to 320, it goes to 380. Noting 400 as home would
    // send it to 80.
    if (liftedSend_ != send) {
        liftedSend_ = send;
        sendHomeY_ = send->y();
    }
    // The keyboard's frame is read in window coordinates and mapped into the button's parent. In a
    // parent 800 high a keyboard top at 500 covers 300, and a top at 900 gives -100, which is
    // clamped to 0.
    const int keyboardTop = parent->mapFrom(parent->window(), keyboard->topLeft()).y();
    const int covered = std::clamp(parent->height() - keyboardTop, 0, parent->height());
    send->move(send->x(), sendHomeY_ - covered);
    send->raise();
}

// Adds the two answers under the field built by buildInputViews(). Both handlers keep their own
// copy of the input, so they do not depend on state_ when tapped.
void GuestExperienceActionsCardViewController::buildConfirmationButtons(const UserInput& input) {
    QWidget* v = view();
    QPointer<GuestExperienceActionsCardViewController> self(this);
    const double fontSize = byIdiom(30, 24);

    auto* confirm = new RoundedButton(brandColor3(), std::nullopt, std::nullopt, std::nullopt, std::nullopt, fontSize);
    confirm->setAccessibleName(QStringLiteral("Confirm"));
    confirm->setText(localizedString(QStringLiteral("Yes, send it!")));
    confirm->setTitleColor(Qt::white);
    confirm->onTouchUpInside = [self, input](UIClosureButton*) {
        if (self) self->sendPressed(input);
    };

    auto* change = new RoundedButton(tintOverWhite(brandColor1(), 0.1), std::nullopt, std::nullopt, std::nullopt,
                                     std::nullopt, fontSize);
    change->setAccessibleName(QStringLiteral("Change"));
    change->setTitleColor(brandColor1());
    change->setText(localizedString(pad() ? QStringLiteral("No, change it") : QStringLiteral("No")));
    change->onTouchUpInside = [self, input](UIClosureButton*) {
        // Goes back with the same input, and so with the same field, validator and text.
        if (self) self->setState(State::userInput(input));
    };

    auto* row = new QWidget(v);
    row->setObjectName(QStringLiteral("confirmationButtons"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(int(byIdiom(80, 20)));
    layout->addWidget(change);
    layout->addStretch(1);
    layout->addWidget(confirm);
    row->show();

    // The earlier closure is copied before layout_ is replaced. The new one calls it first, so the
    // field and the button row are placed in the same pass.
    const std::function<void()> placeEntry = layout_;
    QPointer<QWidget> rowRef(row);
    const double m = margin;
    layout_ = [placeEntry, rowRef, m] {
        if (placeEntry) placeEntry();
        if (!rowRef || !rowRef->parentWidget()) return;
        const QWidget* card = rowRef->parentWidget();
        const int height = rowRef->sizeHint().height();
        // On a pad 600 high with a safe inset of 20, the bottom is 600 - 20 - 30 = 550, and a row
        // 60 high starts at 490.
        const int bottom = card->height() - ScreenMetrics::safeAreaInsets().bottom() - int(byIdiom(30, 0));
        rowRef->setGeometry(int(m), bottom - height, std::max(0, int(card->width() - 2 * m)), height);
    };
    layout_();
}

void GuestExperienceActionsCardViewController::makeEmailInput() {
    if (ActionsCardDelegate* owner = delegate()) owner->actionsCardWillShowInput(this);
    UserInput input;
    // The empty value only marks the kind of entry; sendPressed() puts in the address once it is
    // confirmed.
    input.action = GuestActionCompleted::email(QString());
    if (pad()) input.icon = assetImage(QStringLiteral("email-grey"));
    input.instructionalText = localizedString(QStringLiteral("Enter your email"));
    input.keyboardType = KeyboardType::emailAddress;
    // The holder owns the field from the start, so it has an owner both before it is shown and
    // after it is taken off the view.
    input.textfield = new QLineEdit(fieldHolder_.get());
    input.validationBlock = [](QLineEdit* field) -> std::optional<QString> {
        return field ? validateEmail(field->text()) : std::nullopt;
    };
    setState(State::userInput(std::move(input)));
}

void GuestExperienceActionsCardViewController::makePhoneNumberInput() {
    if (ActionsCardDelegate* owner = delegate()) owner->actionsCardWillShowInput(this);
    auto* field = new PhoneNumberTextField(fieldHolder_.get());
    std::optional<QString> prefill;
    if (const std::shared_ptr<GuestSession> session = Current::guestSession()) {
        auto held = session->hold();
        // The response is copied while the session is held and the hold is released before the
        // loop, so the answers are searched without blocking other users of the session.
        const std::optional<DataCollectionResponse> response = session->dataCollectionResponse;
        held.unlock();
        if (response)
            for (const auto& answer : response->responses)
                if (answer && answer->question.type == DataCollectionType::phoneNumber) {
                    if (answer->answer && !answer->answer->isEmpty()) prefill = answer->answer;
                    break;
                }
    }
    UserInput input;
    input.action = GuestActionCompleted::sms(QString());
    if (pad()) input.icon = assetImage(QStringLiteral("icon-sms-2"));
    input.instructionalText = localizedString(QStringLiteral("Enter your phone number"));
    input.keyboardType = KeyboardType::phonePad;
    input.textfield = field;
    input.text = prefill;
    input.validationBlock = [](QLineEdit* f) { return validatePhoneNumber(f); };
    setState(State::userInput(std::move(input)));
}

// Returns the text itself when it passes, so callers treat having a value as "valid". Empty text
// is refused before the pattern is tried.
std::optional<QString> GuestExperienceActionsCardViewController::validateEmail(const QString& text) {
    if (text.isEmpty() || !matchesEmailAddressPattern(text)) return std::nullopt;
    return text;
}

// A null field or a field of another type fails the cast and counts as invalid, just like empty
// text or a bad number.
std::optional<QString> GuestExperienceActionsCardViewController::validatePhoneNumber(QLineEdit* field) {
    auto* phone = qobject_cast<PhoneNumberTextField*>(field);
    if (!phone || phone->text().isEmpty() || !phone->isValidNumber()) return std::nullopt;
    return phone->text();
}

// ---- Text-field delegate

bool GuestExperienceActionsCardViewController::textFieldShouldChangeCharacters(QLineEdit* field, int location,
                                                                              int length, const QString& replacement) {
    if (alertLabel) platform::ui::setAlpha(alertLabel, 0);
    // The field still holds the text from before the edit, so the result is worked out here. With
    // "jo", location 2, length 0 and "h" it becomes "joh", whose three characters are enough to
    // look for suggestions; going back to two clears them. An empty field skips this step.
    const QString text = field ? field->text() : QString();
    if (!text.isEmpty() && location >= 0 && length >= 0 && location + length <= text.size()) {
        const QString changed = QString(text).replace(location, length, replacement);
        if (changed.size() >= 3) {
            updatePredictions(changed);
        } else {
            predictionsShowing.clear();
            if (predictionToolbar) predictionToolbar->clear();
        }
    }
    return true;
}

// Leaves entry or confirmation without sending anything. It reports the key as handled even when
// the row is already showing.
bool GuestExperienceActionsCardViewController::escapePressed() {
    if (state_ && state_->kind != State::Kind::showingActions) setState(State::showingActions());
    return true;
}

bool GuestExperienceActionsCardViewController::textFieldShouldReturn(QLineEdit* field) {
    if (!state_ || state_->kind == State::Kind::showingActions) return true;
    // Refers into state_, which the state change further down replaces, so it must not be read
    // after focus is cleared or the end of editing is reported.
    const UserInput& input = state_->input;
    if (input.validationBlock && input.validationBlock(field)) {
        if (alertLabel) platform::ui::setAlpha(alertLabel, 0);
        // Losing focus ends editing and so leads to textFieldDidEndEditing(). A field without
        // focus would never report that, so the step is then called directly.
        if (field && field->hasFocus()) field->clearFocus();
        else textFieldDidEndEditing(field);
        return true;
    }
    // The field keeps its focus and the warning appears, so the guest can correct the entry on the
    // spot.
    if (alertLabel) platform::ui::setAlpha(alertLabel, 1);
    return false;
}

void GuestExperienceActionsCardViewController::textFieldDidEndEditing(QLineEdit* field) {
    // Acts only on a real end of typing. It stays out while setState() clears the focus itself,
    // and when the card is not in the entry state.
    if (isSettingState || !state_ || state_->kind != State::Kind::userInput) return;
    // A copy is changed and passed on, because setState() overwrites state_.
    UserInput input = state_->input;
    // An invalid entry that merely loses focus stays as it is; the warning is left to
    // textFieldShouldReturn().
    if (!input.validationBlock || !input.validationBlock(field)) return;
    auto* phone = qobject_cast<PhoneNumberTextField*>(field);
    std::optional<QString> national = phone ? phone->nationalNumberText() : std::nullopt;
    if (phone && national) {
        // The guest confirms the national form, while the E.164 form travels along for the actual
        // sending.
        input.text = national;
        input.phoneNumberE164 = phone->e164();
    } else {
        input.text = field ? field->text() : QString();
    }
    setState(State::confirmingInput(std::move(input)));
}

// ---- Suggestions

QStringList GuestExperienceActionsCardViewController::guestChainEmailAddresses() const {
    QStringList addresses;
    if (!guestMediaProducer) return addresses;
    // The carried actions come before this producer's own, and an address found twice keeps its
    // first place, so the order of suggestions is stable.
    std::vector<GuestActionCompleted> chain = guestMediaProducer->takeMoreCompletedActions();
    const std::vector<GuestActionCompleted> own = guestMediaProducer->completedActions();
    chain.insert(chain.end(), own.begin(), own.end());
    for (const GuestActionCompleted& action : chain)
        if (action.kind == GuestActionCompleted::Kind::email && !addresses.contains(action.value))
            addresses << action.value;
    return addresses;
}

// Only the addresses this guest sent to are offered: the remembered
// addresses of earlier guests are never shown to a later one.
void GuestExperienceActionsCardViewController::updatePredictions(const QString& text) {
    const QSet<QString>& remembered = rememberedEmailAddresses();
    if (remembered.isEmpty()) return;
    QStringList candidates;
    for (const QString& address : guestChainEmailAddresses()) {
        // At most four addresses fit the bar; later matches are not looked at.
        if (candidates.size() == 4) break;
        // The match is on the beginning of the address and is case-sensitive, so "Joh" does not
        // find an address starting with "joh".
        if (remembered.contains(address) && address.startsWith(text)) candidates << address;
    }
    // While further typing leaves the matches unchanged, the toolbar is not rebuilt on each key.
    if (candidates == predictionsShowing) return;
    predictionsShowing = candidates;
    if (!predictionToolbar) return;
    predictionToolbar->clear();
    // One spacer comes first and one after each suggestion, so two suggestions get three spacers
    // and are spread evenly. With no suggestions a single spacer remains.
    auto spacer = [this] {
        auto* flexible = new QWidget;
        flexible->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        predictionToolbar->addWidget(flexible);
    };
    spacer();
    QPointer<GuestExperienceActionsCardViewController> self(this);
    for (const QString& candidate : candidates) {
        QAction* action = predictionToolbar->addAction(candidate);
        connect(action, &QAction::triggered, this, [self, candidate] {
            if (self) self->predictionPressed(candidate);
        });
        spacer();
    }
}

void GuestExperienceActionsCardViewController::predictionPressed(const QString& title) {
    // A suggestion counts only while the guest is typing. It replaces the whole text but does not
    // end editing, so the entry still has to be sent and confirmed.
    if (!state_ || state_->kind != State::Kind::userInput) return;
    if (QLineEdit* field = state_->input.textfield) field->setText(title);
}

}  // namespace tolva
