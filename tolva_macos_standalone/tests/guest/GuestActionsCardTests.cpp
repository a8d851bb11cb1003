// The actions card: entry, validation and confirmation of an address or
// number, suggestions limited to the guest's own addresses, the row of
// actions per event and producer, sends that wait for the first upload, a
// send without a host, the QR path (debounce, upload progress, the QR code
// and the QR screen once), and a confirmed send reaching the backend.
#include "KeyTestSupport.h"
#include "tests/guestsession/GalleryLoopbackSupport.h"
#include "GuestActionsTestSupport.h"
#include "GuestRootTestSupport.h"
#include "tests/guestsession/GuestSessionTestSupport.h"
#include "services/GalleryServiceFlags.h"
#include "services/Reachability.h"
#include "widgets/CardContainerViewController.h"
#include "guest/GuestExperienceActionsViewController.h"
#include "guest/GuestExperienceActionsCardViewController.h"
#include "guest/GuestExperienceQRCodeModal.h"
#include "guest/PhoneNumberInputView.h"
#include "guest/PhoneNumberTextField.h"
#include "guestsession/GuestSession.h"
#include "guest/GuestSessionProducer.h"
#include "model/DeviceSettingsGlobal.h"
#include "platform/cloud/StorageTask.h"
#include "platform/cloud/QueryData.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Animation.h"
#include "platform/ui/InputViews.h"
#include "platform/ui/ScreenMetrics.h"
#include "platform/ui/ShareSheet.h"
#include "session/Current.h"
#include "widgets/ContentCenteringScrollView.h"
#include "widgets/ModalAlert.h"
#include "widgets/RoundedButton.h"

#include <QProgressBar>
#include <QThread>
#include <QToolBar>
#include <gtest/gtest.h>

using namespace tolva;
using keytest::keyClick;
using keytest::keyClicks;
using Card = GuestExperienceActionsCardViewController;
using Kind = Card::State::Kind;
using guestactionstest::HostRecorder;
using guestroottest::finishClockWork;
using modeltest::advance;
using modeltest::drainMain;
using modeltest::LogTail;
using platform::ui::ScreenMetrics;
using CT = EventSettings::CaptureType;

namespace {

// The screen that owns the card, as the actions screen does: Send buttons at
// the right, a close button, and a card container at the bottom.
class Owner : public platform::ui::ViewController, public ActionsCardDelegate {
public:
    // Null until show has put the owner on screen, because the container is built with the owner
    // as its parent.
    CardContainerViewController* container = nullptr;
    QPointer<QWidget> close;
    int willShow = 0;
    // What the owner replies when asked about a send. False means that the card must not go on
    // with it.
    bool answer = true;
    std::vector<std::pair<QStringList, std::optional<QString>>> asked;

    // The helper returns the top wrapper first and the bottom one second. The close button starts
    // invisible so that a test can see it being faded in.
    void viewDidLoad() override {
        const auto wrappers = makeRightSideButtons(this, this);
        topRightButton = wrappers[0];
        bottomRightButton = wrappers[1];
        close = new QWidget(view());
        platform::ui::setAlpha(close, 0);
    }
    CardContainerViewController* bottomCardContainer() override { return container; }
    QWidget* actionsCardCloseButton() override { return close; }
    // The owner only makes the close button visible. It never hides it again, so the card has to
    // do that when the entry ends.
    void actionsCardWillShowInput(Card*) override {
        ++willShow;
        platform::ui::setAlpha(close, 1);
    }
    // Each question is recorded before the reply, so a test can count the questions even when the
    // owner declines.
    bool actionsCardShouldSend(const QStringList& emails, const std::optional<QString>& phone,
                               const ActionsCardUserInput&) override {
        asked.emplace_back(emails, phone);
        return answer;
    }
};

// A producer of the sharing station (a session from the gallery or picked
// from the photos): no take-more, no waiting for uploads.
class StationProducer : public GuestMediaProducer {
public:
    SessionKind kind = SessionKind::remoteSession;
    // No test sets this address, so the picked session further down is one without a QR code to
    // offer.
    std::optional<QString> url;
    std::vector<GuestActionCompleted> done;
    std::optional<Template> producerTemplate() const override { return std::nullopt; }
    std::optional<QString> sessionUrl() const override { return url; }
    qint64 printCount() const override { return 0; }
    void setPrintCount(qint64) override {}
    bool hasCompletedPrint() const override { return false; }
    void addCompletedPrint() override {}
    bool mediaIsPrintable() const override { return false; }
    bool printingItemIsACollage() const override { return true; }
    // Answers at once with no data, so nothing that asks this producer for a print is left
    // waiting.
    void generatePrintData(std::optional<Insets>, std::shared_ptr<AirprintPrinter>, std::optional<platform::Image>,
                           PrintDataCompletion completion) override {
        completion(std::nullopt, false);
    }
    SessionKind sessionKind() const override { return kind; }
    std::vector<GuestActionCompleted> completedActions() const override { return done; }
};

class CardTest : public ::testing::Test {
protected:
    // The environment is an optional so that it can be built first here and ended last in
    // TearDown, after the widgets and the session are gone.
    void SetUp() override {
        env.emplace();
        // Several tests count log lines, so logging has to be on before the card runs.
        platform::Defaults::standard().setValue(QString::fromLatin1(loggingEnabledKey), true);
        ScreenMetrics::overrideIdiom(platform::ui::Idiom::pad);
        // The region decides how digits typed without a country code are read, so it must not come
        // from the machine's own locale.
        PhoneNumberTextField::overrideDefaultRegion(QStringLiteral("US"));
        // The remembered addresses are static and outlive a fixture, so they are emptied both
        // before and after each test.
        Card::rememberedEmailAddresses().clear();
        setOnline(true);
    }
    // The order matters: the window goes first and takes the owner and the card along, then queued
    // work and deferred deletions run, and only afterwards are the session, the caches and the
    // environment dropped.
    void TearDown() override {
        delete window.data();
        drainMain();
        // Deferred deletions are not carried out by ordinary event processing outside a running
        // loop, so they are sent explicitly.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        finishClockWork();
        Current::setGuestSession(nullptr);
        Current::setIsPreviewMode(false);
        Event::cache().clear();
        Card::rememberedEmailAddresses().clear();
        PhoneNumberTextField::overrideDefaultRegion(std::nullopt);
        ScreenMetrics::overrideIdiom(std::nullopt);
        ScreenMetrics::overrideMainScreenBounds(std::nullopt);
        platform::Defaults::standard().setValue(QString::fromLatin1(loggingEnabledKey), false);
        env.reset();
    }

    static void setOnline(bool online) { Reachability::shared().notifyOfNewStateAndSet(online); }

    void loadEvent(std::set<QString> actions, QString tenant = "tenant", QString gallery = "gallery") {
        Event e = guestactionstest::galaEvent(std::move(actions));
        e.tenantId = tenant;
        e.galleryId = gallery;
        guestactionstest::setCurrentEvent(e);
    }
    // The session is kept here and also made the current one. It must exist before show is called
    // without a producer, since show then builds the producer from it.
    std::shared_ptr<GuestSession> startSession(QString tenant = "tenant", QString gallery = "gallery") {
        session = GuestSession::make(std::nullopt, std::nullopt, tenant, gallery, eventId, CT::photo, std::nullopt, false,
                                     std::nullopt);
        Current::setGuestSession(session);
        return session;
    }
    // One file of the session whose upload exists (or not yet).
    void addFile(bool uploadCreated) {
        // The name comes from the number of files so far, f0, f1 and so on, which keeps the names
        // of one session apart.
        auto file = session->createFile(QStringLiteral("f%1").arg(session->filesToUpload.size()), MimeType::jpg,
                                        QSizeF(40, 30), false, false, std::nullopt);
        file->uploadCreated = uploadCreated;
        // The list of files is guarded by the session's semaphore, so it is taken for the change
        // and given back right after.
        session->semaphore.wait();
        session->filesToUpload.push_back(file);
        session->semaphore.signal();
    }

    // Builds a window, the owner, its container and the card, in that order. Without withRoot the
    // card gets an empty host reference, which is the case of a send with nowhere to go.
    Card* show(std::shared_ptr<GuestMediaProducer> producer = nullptr, bool withRoot = true) {
        if (!producer) producer = GuestSessionProducer::make(session);
        window = new platform::ui::Window;
        window->resize(1024, 768);
        owner = new Owner;
        window->setRootViewController(owner);
        window->show();
        owner->container = new CardContainerViewController(owner, CardContainerViewController::CardStyle::bottom(445),
                                                           nullptr, false, false);
        card = new Card(Card::State::showingActions(), withRoot ? WeakActionsRoot(&host, &host) : WeakActionsRoot(),
                        owner, producer, true);
        owner->container->pushCard(card);
        // Time is moved on in small steps so that the card's entrance is over before a test looks
        // at the row.
        advance(0.6, 0.05);
        return card;
    }

    // Visibility is judged relative to the row, so a hidden button is skipped whatever the
    // window's own state. The result is null when the row has no such button.
    UIClosureButton* rowButton(const QString& identifier) const {
        if (!card || !card->stackview) return nullptr;
        for (auto* b : card->stackview->findChildren<UIClosureButton*>())
            if (b->accessibleName() == identifier && b->isVisibleTo(card->stackview)) return b;
        return nullptr;
    }
    // Identifiers and titles of the row, in order.
    QStringList row() const {
        // Each cell becomes its identifier, an equals sign and its title, for example
        // Email=Another Email. Comparing the whole list checks the order and the absence of
        // further buttons as well.
        QStringList out;
        if (!card || !card->stackview) return out;
        auto* layout = card->stackview->layout();
        for (int i = 0; i < layout->count(); ++i) {
            QWidget* cell = layout->itemAt(i)->widget();
            auto* inner = viewWithTag(cell, 3);
            auto* title = qobject_cast<QLabel*>(viewWithTag(cell, 2));
            out << (inner ? inner->accessibleName() : QString()) + "=" + (title ? title->text() : QString());
        }
        return out;
    }
    QString status() const { return card && card->label ? card->label->text() : QString(); }
    // The field belongs to the input of the present state, so tests ask for it again after a
    // change instead of keeping the pointer.
    QLineEdit* field() const { return card->state() ? card->state()->input.textfield.data() : nullptr; }
    RoundedButton* confirmationButton(const QString& name) const {
        for (auto* b : card->view()->findChildren<RoundedButton*>())
            if (b->accessibleName() == name) return b;
        return nullptr;
    }
    // The field is cleared first because it may be filled in already. The text goes in key by key,
    // so the card reacts to each letter as it does for a guest, and Return then starts the
    // validation.
    void typeAndReturn(const QString& text) {
        field()->clear();
        keyClicks(field(), text);
        keyClick(field(), Qt::Key_Return);
        drainMain();
    }
    // Enters and confirms an address from the row.
    void confirmEmail(const QString& address) {
        rowButton("Email")->click();
        typeAndReturn(address);
        // This assertion leaves only the helper. The test that called it goes on, although it is
        // marked as failed.
        ASSERT_EQ(card->state()->kind, Kind::confirmingInput);
        confirmationButton("Confirm")->click();
        drainMain();
    }

    const QString eventId = "event-1";
    std::optional<testsupport::TestEnvironment> env;
    std::shared_ptr<GuestSession> session;
    // The card holds a reference to this host, so the window has to be deleted before the
    // fixture's members end, as TearDown does.
    HostRecorder host;
    // Deleting the window clears this pointer and the ones to the owner and the card, so TearDown
    // can delete it again without harm.
    QPointer<platform::ui::Window> window;
    QPointer<Owner> owner;
    QPointer<Card> card;
};

}  // namespace

TEST(ActionsCardEmail, AddressesAreCheckedWithoutRegardToCase) {
    struct Row {
        const char* address;
        bool accepted;
    };
    // Quoted names and bracketed literals pass; inside the brackets an escaped bracket is allowed
    // and a bare one is not. Refused are a domain without a dot, a second at sign, any space, an
    // empty text and a domain that starts with a hyphen.
    const std::vector<Row> rows{
        {"alice@example.com", true},
        {"alice.b+tag@mail.example.co.uk", true},
        {"Alice@Example.com", true},
        {"\"alice\"@example.com", true},
        {"alice@[192.168.0.1]", true},
        {"alice@[1.2.3.tag:abc]", true},
        {"alice@[1.2.3.tag:a\\]b]", true},
        {"alice@[1.2.3.tag:a[b]", false},
        {"alice@example", false},
        {"alice@@example.com", false},
        {"a@b@example.com", false},
        {"\"ali ce\"@example.com", false},
        {"alice@example.com ", false},
        {"", false},
        {"alice@-example.com", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.address);
        const std::optional<QString> accepted = Card::validateEmail(QString::fromLatin1(row.address));
        EXPECT_EQ(accepted.has_value(), row.accepted);
        if (accepted) {
            // An accepted address comes back exactly as it was typed, capitals included. The check
            // ignores case but does not change it.
            EXPECT_EQ(*accepted, QString::fromLatin1(row.address));
        }
    }
    // Long hostile input is refused, not stuck on.
    EXPECT_FALSE(Card::validateEmail(QString("a-").repeated(5000) + "@"));
}

// Follows one address through the three states: the row of actions, the entry, the confirmation,
// then back to the entry and to the row.
TEST_F(CardTest, EntryMovesThroughItsStatesAndTheOwnersButtons) {
    loadEvent({"email", "sms"});
    startSession();
    show();
    ASSERT_TRUE(card->state());
    EXPECT_EQ(card->state()->kind, Kind::showingActions);
    EXPECT_EQ(row(), QStringList({"Email=Email", "Text=Text"}));

    rowButton("Email")->click();
    ASSERT_EQ(card->state()->kind, Kind::userInput);
    // The owner is told once per entry, and its close button appears because of that call.
    EXPECT_EQ(owner->willShow, 1);
    EXPECT_EQ(platform::ui::alpha(owner->close), 1.0);
    EXPECT_EQ(platform::ui::inputAccessoryView(field()), card->predictionToolbar.data());
    auto* send = owner->bottomRightButton->findChild<QPushButton*>();
    ASSERT_TRUE(send);
    EXPECT_EQ(send->text(), "Send");
    // A pad uses the owner's lower Send button and leaves the upper one invisible. The phone test
    // below expects the reverse.
    EXPECT_EQ(platform::ui::alpha(owner->bottomRightButton), 1.0);
    EXPECT_EQ(platform::ui::alpha(owner->topRightButton), 0.0);

    // Refused: the red line shows, the state stays; the next key hides it.
    typeAndReturn("alice@example");
    // The address lacks a dot in its domain. The text stays in the field, so adding .com below
    // completes it without retyping.
    EXPECT_EQ(card->state()->kind, Kind::userInput);
    EXPECT_EQ(platform::ui::alpha(card->alertLabel), 1.0);
    keyClicks(field(), ".com");
    EXPECT_EQ(platform::ui::alpha(card->alertLabel), 0.0);

    // The owner's Send button goes through Return.
    owner->bottomRightButtonClosure(nullptr);
    drainMain();
    ASSERT_EQ(card->state()->kind, Kind::confirmingInput);
    EXPECT_EQ(card->state()->input.text, QString("alice@example.com"));
    // While the guest confirms, the text can't change under the question, and the owner's Send
    // button has no closure left that could start a second confirmation.
    EXPECT_TRUE(field()->isReadOnly());
    EXPECT_FALSE(owner->bottomRightButtonClosure);
    ASSERT_TRUE(confirmationButton("Confirm"));
    EXPECT_EQ(confirmationButton("Confirm")->text(), "Yes, send it!");
    EXPECT_EQ(confirmationButton("Change")->text(), "No, change it");

    // Back to the entry with the accepted text, editable, the same field.
    QLineEdit* same = field();
    confirmationButton("Change")->click();
    drainMain();
    ASSERT_EQ(card->state()->kind, Kind::userInput);
    // The field is the same widget and not a copy, so its text and anything attached to it survive
    // the way back.
    EXPECT_EQ(field(), same);
    EXPECT_EQ(field()->text(), "alice@example.com");
    EXPECT_FALSE(field()->isReadOnly());

    // The owner's close button ends the entry.
    card->setState(Card::State::showingActions());
    EXPECT_EQ(card->state()->kind, Kind::showingActions);
    // The card fades the close button out itself, as the owner in this test never does.
    EXPECT_EQ(platform::ui::alpha(owner->close), 0.0);

    // Without a current event nothing changes.
    Current::setEventId(std::nullopt);
    // The entry needs a current event. Without one the call returns with the state and the row
    // untouched.
    card->makeEmailInput();
    EXPECT_EQ(card->state()->kind, Kind::showingActions);
    EXPECT_TRUE(rowButton("Email"));
}

TEST_F(CardTest, PhoneLandscapeUsesTheTopButtonAndNoIsTheShortTitle) {
    ScreenMetrics::overrideIdiom(platform::ui::Idiom::phone);
    // The phone lies on its side, 844 wide and 390 high, which moves the Send button to the top
    // and shortens the title of the button for changing the entry.
    ScreenMetrics::overrideMainScreenBounds(QRect(0, 0, 844, 390));
    loadEvent({"email"});
    startSession();
    show();
    rowButton("Email")->click();
    EXPECT_EQ(platform::ui::alpha(owner->topRightButton), 1.0);
    EXPECT_EQ(platform::ui::alpha(owner->bottomRightButton), 0.0);
    ASSERT_TRUE(owner->topRightButtonClosure);
    field()->setText("bob@example.com");
    owner->topRightButtonClosure(nullptr);
    drainMain();
    ASSERT_EQ(card->state()->kind, Kind::confirmingInput);
    EXPECT_EQ(confirmationButton("Change")->text(), "No");
}

TEST_F(CardTest, APhoneNumberIsConfirmedNationallyAndSentAsE164) {
    loadEvent({"sms"});
    startSession();
    DataCollectionResponse response;
    // A plain text answer comes before two phone answers, so the prefill has to go by the
    // question's type and must stop at the first match.
    for (auto [type, answer] : {std::pair{DataCollectionType::string, QString("Ann")},
                                std::pair{DataCollectionType::phoneNumber, QString("2025550199")},
                                std::pair{DataCollectionType::phoneNumber, QString("4155550100")}}) {
        DataCollectionQuestion question;
        question.type = type;
        response.responses.push_back(std::make_shared<DataCollectionAnswer>(question, answer));
    }
    session->dataCollectionResponse = response;
    // With an upload already there, the confirmed send goes out at once and doesn't wait.
    addFile(true);
    show();
    rowButton("Text")->click();
    ASSERT_EQ(card->state()->kind, Kind::userInput);
    auto* phone = qobject_cast<PhoneNumberTextField*>(field());
    ASSERT_TRUE(phone);
    EXPECT_EQ(phone->text(), "2025550199");  // the first phone answer
    auto* keypad = qobject_cast<PhoneNumberInputView*>(platform::ui::inputView(phone));
    ASSERT_TRUE(keypad);
    phone->clear();
    // The keypad's buttons are indexed by their digit, so the list spells 2025550143. Unlike the
    // prefilled answer, typed digits are grouped into the national form as they arrive.
    for (int digit : {2, 0, 2, 5, 5, 5, 0, 1, 4, 3}) keypad->numericButtons()[size_t(digit)]->click();
    EXPECT_EQ(phone->text(), "(202) 555-0143");
    keyClick(phone, Qt::Key_Return);
    drainMain();
    ASSERT_EQ(card->state()->kind, Kind::confirmingInput);
    EXPECT_EQ(card->state()->input.text, QString("(202) 555-0143"));
    // The input keeps two forms: the national one that the guest confirms and the international
    // one that is sent, here +1 followed by the ten digits.
    EXPECT_EQ(card->state()->input.phoneNumberE164, QString("+12025550143"));
    confirmationButton("Confirm")->click();
    drainMain();
    ASSERT_EQ(owner->asked.size(), 1u);
    // For a text message the list of addresses is empty and only the number is passed on.
    EXPECT_TRUE(owner->asked[0].first.isEmpty());
    EXPECT_EQ(owner->asked[0].second, QString("+12025550143"));
    EXPECT_EQ(card->state()->kind, Kind::showingActions);
    EXPECT_EQ(row(), QStringList({"Text=Another Text"}));
    EXPECT_EQ(status(), "A link will be sent to +12025550143!");

    // An entry without an E.164 form sends nothing.
    ActionsCardUserInput incomplete;
    incomplete.action = GuestActionCompleted::sms(QString());
    incomplete.text = "12";
    // The call skips the entry and its validation. The owner isn't even asked, so the count of
    // questions stays at 1.
    card->sendPressed(incomplete);
    EXPECT_EQ(owner->asked.size(), 1u);
}

TEST_F(CardTest, SuggestionsComeOnlyFromThisGuestsOwnAddresses) {
    loadEvent({"email"});
    startSession();
    // An earlier guest's address is remembered but never offered.
    Card::rememberedEmailAddresses() = {"alina@other.com", "alice@example.com", "ali@work.example.com"};
    // The guest's own addresses come from two places: actions carried over from an earlier take
    // and those done in this session. An address has to be among them and among the remembered
    // ones to be offered.
    session->takeMoreData = TakeMoreData(1, 0, {GuestActionCompleted::email("alice@example.com")}, {}, 0);
    session->completedActions.push_back(GuestActionCompleted::email("ali@work.example.com"));
    show();
    rowButton("Email")->click();
    keyClicks(field(), "al");
    // Two letters are not enough for a suggestion. The third one makes ali, which matches all
    // three remembered addresses, and alina is left out because it is not this guest's.
    EXPECT_TRUE(card->predictionsShowing.isEmpty());
    keyClicks(field(), "i");
    EXPECT_EQ(card->predictionsShowing, QStringList({"alice@example.com", "ali@work.example.com"}));
    // The same result again leaves the bar as it is.
    const QList<QAction*> shown = card->predictionToolbar->actions();
    card->updatePredictions("ali");
    // Comparing the action pointers shows that the bar was not rebuilt, which equal texts alone
    // would not prove.
    EXPECT_EQ(card->predictionToolbar->actions(), shown);
    keyClicks(field(), "c");
    EXPECT_EQ(card->predictionsShowing, QStringList({"alice@example.com"}));
    // Two steps back turn alic into al, which is below the length needed, so the suggestions go
    // away again.
    keyClick(field(), Qt::Key_Backspace);
    keyClick(field(), Qt::Key_Backspace);
    EXPECT_TRUE(card->predictionsShowing.isEmpty());
    keyClicks(field(), "i");

    // A tapped suggestion only fills the field.
    QAction* first = nullptr;
    for (QAction* a : card->predictionToolbar->actions())
        if (a->text() == "alice@example.com") first = a;
    ASSERT_TRUE(first);
    first->trigger();
    EXPECT_EQ(field()->text(), "alice@example.com");
    // Filling in a suggestion is not a confirmation. The guest still has to press Return and
    // agree.
    EXPECT_EQ(card->state()->kind, Kind::userInput);

    // Sends are remembered unless the device turned suggestions off.
    addFile(true);
    // The file added just before lets the sends below go through without waiting for an upload.
    field()->clear();
    typeAndReturn("zoe@example.com");
    // The switch is changed after the address was entered, so it has to be read when the send is
    // confirmed.
    DeviceSettingsGlobal global;
    global.emailPredictionDisabled = true;
    Current::setDeviceSettingsGlobal(global);
    confirmationButton("Confirm")->click();
    drainMain();
    EXPECT_FALSE(Card::rememberedEmailAddresses().contains("zoe@example.com"));
    global.emailPredictionDisabled = false;
    Current::setDeviceSettingsGlobal(global);
    // The send before brought the row back, so a new entry can start from it. With the switch off
    // again, this address is remembered.
    confirmEmail("yan@example.com");
    EXPECT_TRUE(Card::rememberedEmailAddresses().contains("yan@example.com"));

    // Nothing remembered: nothing offered.
    Card::rememberedEmailAddresses().clear();
    rowButton("Email")->click();
    keyClicks(field(), "yan");
    EXPECT_TRUE(card->predictionsShowing.isEmpty());
}

TEST_F(CardTest, TheRowFollowsTheEventsActionsAndTheProducer) {
    struct Row {
        // Done holds the actions of this session and carried those of an earlier take. Either
        // turns a title into Another Email or Another Text, but only an action in done changes the
        // status line.
        const char* name;
        std::set<QString> actions;
        bool online, takeMore, printing;
        std::vector<GuestActionCompleted> done, carried;
        QStringList row;
        QString status;
        // The backend service listens on the network.
        bool links = true;
    };
    const auto print = GuestActionCompleted::of(GuestActionCompleted::Kind::print);
    const QString looking = "Looking good! Choose how to get your creations.";
    // With printing on and a print done, the Print button appears only in the row without
    // take-more. Offline, the QR button is missing; with a service on loopback it is there but
    // says that it has no code.
    const std::vector<Row> rows{
        {"only e-mail", {"email"}, true, true, false, {}, {}, {"Email=Email"}, looking},
        {"every channel online", {"email", "sms", "qrCode", "airdrop"}, true, true, false, {}, {},
         {"QR Code=Scan QR code", "Email=Email", "Text=Text", "AirDrop=AirDrop"}, looking},
        {"offline: no QR button", {"qrCode", "sms"}, false, true, false, {}, {}, {"Text=Text"}, looking},
        {"a service on loopback only: a tile says there is no code", {"qrCode", "sms"}, true, true, false, {}, {}, {"QR Code=No QR code", "Text=Text"}, looking, false},
        {"printed before, no take-more", {"email"}, true, false, true, {print}, {},
         {"Print=Print again", "Email=Email"}, "Your print is processing!"},
        {"printed with take-more shown", {"email"}, true, true, true, {print}, {}, {"Email=Email"}, looking},
        {"e-mailed in an earlier take", {"email", "sms"}, true, true, false, {}, {GuestActionCompleted::email("a@b.co")},
         {"Email=Another Email", "Text=Text"}, looking},
        {"texted in this session", {"email", "sms"}, true, true, false, {GuestActionCompleted::sms("+12025550143")}, {},
         {"Email=Email", "Text=Another Text"}, "A link will be sent to +12025550143!"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        loadEvent(r.actions);
        startSession();
        setOnline(r.online);
        // The flag outlives a round, so it is written in each one. The default of true in Row
        // restores it after the loopback row.
        GalleryServiceFlags::sessionLinksOffered() = r.links;
        DeviceSettings settings;
        settings.printingEnabled = r.printing;
        Current::setDeviceSettings(settings);
        session->showTakeMore = r.takeMore;
        session->completedActions = r.done;
        // Earlier actions are attached only when the row has some, so the other rows run with no
        // take-more data at all.
        if (!r.carried.empty()) session->takeMoreData = TakeMoreData(1, 0, r.carried, {}, 0);
        show();
        EXPECT_EQ(row(), r.row);
        EXPECT_EQ(status(), r.status);
        // The next round calls show again, so the old window goes first, and work it has queued
        // runs before the new session starts.
        delete window.data();
        drainMain();
    }

    // The sharing station's sessions: a remote one always has QR, a picked
    // one only with its address.
    loadEvent({"qrCode"});
    // The station's remote session keeps its QR button even without a connection, unlike the
    // guest's own session in the table above.
    setOnline(false);
    auto station = std::make_shared<StationProducer>();
    show(station);
    EXPECT_EQ(row(), QStringList({"QR Code=Scan QR code"}));
    delete window.data();
    station->kind = GuestMediaProducer::SessionKind::pickedSession;
    show(station);
    // The picked session has no address here, and the event allows nothing but the QR code, so the
    // row is empty.
    EXPECT_TRUE(row().isEmpty());
    // A station whose service is on loopback only offers no code either; its
    // tile says why when tapped.
    delete window.data();
    GalleryServiceFlags::sessionLinksOffered() = false;
    station->kind = GuestMediaProducer::SessionKind::remoteSession;
    show(station);
    EXPECT_EQ(row(), QStringList({"QR Code=No QR code"}));
    rowButton("QR Code")->click();
    auto* alert = qobject_cast<ModalAlert*>(card->presentedViewController());
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->bodyString, QString("Phones can't open this kiosk's share address: it is reachable from this computer only."));
    ASSERT_FALSE(alert->builtButtons().isEmpty());
    alert->builtButtons().first()->click();
    // The alert needs time to leave the screen, so the clock is moved on before its absence is
    // checked.
    advance(0.6, 0.05);
    EXPECT_FALSE(card->presentedViewController());
}

TEST_F(CardTest, PreviewModeAsksToLaunchTheEventInsteadOfActing) {
    loadEvent({"email", "sms", "qrCode"});
    startSession();
    Current::setIsPreviewMode(true);
    show();
    // Each press must end in the alert alone. It is closed before the next round, because an alert
    // still on screen would be mistaken for the answer to the next press.
    for (const char* id : {"QR Code", "Email", "Text"}) {
        SCOPED_TRACE(id);
        rowButton(id)->click();
        auto* alert = qobject_cast<ModalAlert*>(card->presentedViewController());
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->bodyString, QString("To use this feature you need to launch the event."));
        EXPECT_EQ(card->state()->kind, Kind::showingActions);
        // The QR press must not leave the request to open the code behind, or the screen would
        // open by itself once an address is known.
        EXPECT_FALSE(card->autoOpenQRCode);
        ASSERT_FALSE(alert->builtButtons().isEmpty());
        alert->builtButtons().first()->click();
        advance(0.6, 0.05);
        EXPECT_FALSE(card->presentedViewController());
    }
}

TEST_F(CardTest, ASendWaitsForTheFirstUploadAndOnlyTheLastWaitingOneGoes) {
    loadEvent({"email"});
    startSession();
    show();
    LogTail log;
    confirmEmail("first@example.com");
    EXPECT_TRUE(card->spinnerView);
    EXPECT_EQ(log.count("GuestExperienceActionsCardVC sendPressed: no files with uploadCreated yet, showing spinner"), 1);
    // An action counts as done only when its send goes out, so nothing is recorded while it waits.
    EXPECT_TRUE(session->completedActions.empty());
    // A second confirmed send replaces the waiting one.
    card->setState(Card::State::showingActions());
    // There is room for one waiting send. Confirming another address puts it in the place of the
    // first, which is then never sent.
    confirmEmail("second@example.com");
    EXPECT_TRUE(session->completedActions.empty());

    // The file is added before the notification is posted, so the card finds an upload when the
    // notification makes it continue.
    addFile(true);
    platform::NotificationCenter::defaultCenter().post(GuestSession::fileUploadsCreatedNotification);
    drainMain();
    ASSERT_EQ(session->completedActions.size(), 1u);
    EXPECT_EQ(session->completedActions[0], GuestActionCompleted::email("second@example.com"));
    // The completed action drives the row and the status line, while the pending send is the part
    // still to be handed on. Both must name the second address.
    EXPECT_EQ(session->pendingSends.size(), 1u);
    EXPECT_EQ(session->pendingSends[0].email, QStringList{"second@example.com"});
    EXPECT_FALSE(card->spinnerView);
    EXPECT_EQ(row(), QStringList({"Email=Another Email"}));
    EXPECT_EQ(status(), "Email will be sent to second@example.com!");
    // The notification runs a waiting send once.
    platform::NotificationCenter::defaultCenter().post(GuestSession::fileUploadsCreatedNotification);
    drainMain();
    // The waiting send is dropped once it has run, so a repeated notification finds nothing to do
    // and the guest gets one message.
    EXPECT_EQ(session->completedActions.size(), 1u);

    // An owner that handles the send itself: no spinner, nothing recorded.
    owner->answer = false;
    Current::setGuestSession(nullptr);
    // The card asks its owner first and stops on false. It leaves no waiting send, records no
    // action and stays at the confirmation, so going on is up to the owner.
    confirmEmail("third@example.com");
    EXPECT_FALSE(card->spinnerView);
    EXPECT_FALSE(card->sendContinueBlock);
    EXPECT_EQ(session->completedActions.size(), 1u);
    EXPECT_EQ(card->state()->kind, Kind::confirmingInput);
}

TEST_F(CardTest, WithoutAHostASendIsNotClaimedButReportedAsFailed) {
    loadEvent({"email"});
    startSession();
    // The upload exists, so the missing host is the only reason left for the send to fail.
    addFile(true);
    show(nullptr, false);
    confirmEmail("guest@example.com");
    // Nothing is marked as done or left pending. The status line therefore stays at its first text
    // and does not promise a link.
    EXPECT_TRUE(session->completedActions.empty());
    EXPECT_TRUE(session->pendingSends.empty());
    EXPECT_EQ(card->state()->kind, Kind::showingActions);
    EXPECT_EQ(status(), "Looking good! Choose how to get your creations.");
    auto* alert = qobject_cast<ModalAlert*>(card->presentedViewController());
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->bodyString, QString("Your link could not be sent. Please try again."));
}

TEST_F(CardTest, ShareHandsTheSessionFilesOverOrSaysOops) {
    loadEvent({"airdrop"});
    startSession();
    show();
    rowButton("AirDrop")->click();
    // The files are gathered asynchronously, so the alert comes some time after the press. The
    // session has no file yet, which leads to the Oops alert.
    ASSERT_TRUE(testsupport::spinUntil([&] { return card->presentedViewController() != nullptr; }, 20000));
    auto* oops = qobject_cast<platform::ui::AlertController*>(card->presentedViewController());
    ASSERT_TRUE(oops);
    EXPECT_EQ(oops->alertTitle(), "Oops");
    EXPECT_EQ(oops->message(), "There was a problem preparing your content, please try again.");
    // Triggers the first action of the alert. The alert must be gone before the second press,
    // since the wait below would otherwise end on it.
    oops->trigger(0);
    advance(0.6, 0.05);

    auto file = session->createFile("shared", MimeType::jpg, QSizeF(40, 30), true, false, std::nullopt);
    session->filesToUpload.push_back(file);
    rowButton("AirDrop")->click();
    ASSERT_TRUE(testsupport::spinUntil([&] { return card->presentedViewController() != nullptr; }, 20000));
    auto* sheet = qobject_cast<platform::ui::ShareSheet*>(card->presentedViewController());
    ASSERT_TRUE(sheet);
    // The sheet gets the address of the session's own file, and exactly one, as the session holds
    // no other.
    EXPECT_EQ(sheet->items(), QList<QUrl>{file->url});
    EXPECT_EQ(sheet->excludedActivityTypes().size(), 14);
}

TEST_F(CardTest, QRBeforeTheAddressShowsLoadingThenProgressThenOpensTheScreenOnce) {
    loadEvent({"qrCode"});
    startSession();
    Gallery gallery;
    gallery.id = "gallery";
    gallery.passcode = "4711";
    // The passcode is looked up under the gallery's id, which is the default that loadEvent gives
    // the event.
    Gallery::cache()["gallery"] = gallery;
    show();
    LogTail log;
    UIClosureButton* qr = rowButton("QR Code");
    ASSERT_TRUE(qr);
    qr->click();
    // Two presses without any time between them: the first starts the wait for the address, the
    // second is dropped and leaves one line in the log.
    qr->click();
    EXPECT_EQ(log.count("GuestExperienceActionsVC: QR DEBOUNCE"), 1);
    EXPECT_TRUE(card->autoOpenQRCode);
    EXPECT_EQ(qobject_cast<QLabel*>(viewWithTag(card->qrCodeButton, 2))->text(), "Please wait...");
    // The lock against repeated presses is released with time, while the request to open the code
    // stays in place.
    advance(0.5, 0.05);
    EXPECT_FALSE(card->qrCodePressing);
    ASSERT_TRUE(card->qrContinueBlock);  // no upload task yet

    // The task arrives from the upload's thread; it is taken on the main queue.
    auto task = std::make_shared<platform::cloud::StorageTask>(platform::cloud::StorageTask::Kind::upload, "t/g/f.jpg");
    QThread* poster = QThread::create([task] {
        platform::NotificationCenter::defaultCenter().post(QStringLiteral("guest-session.file-upload-task-available"),
                                                           nullptr, {{"uploadTask", QVariant::fromValue(task)}});
    });
    poster->start();
    // Waiting for the thread blocks the main one, so its queue can't run in the meantime. That is
    // why no observer exists right after it.
    ASSERT_TRUE(poster->wait(10000));
    delete poster;
    EXPECT_FALSE(card->uploadTaskObserver);
    ASSERT_TRUE(testsupport::spinUntil([&] { return card->uploadTaskObserver.has_value(); }));
    // The block is used up by the first task, so a second task can't start another observation.
    EXPECT_FALSE(card->qrContinueBlock);
    // A second task finds no block and changes nothing; a second observer is refused.
    platform::NotificationCenter::defaultCenter().post(QStringLiteral("guest-session.file-upload-task-available"), nullptr,
                                                       {{"uploadTask", QVariant::fromValue(task)}});
    drainMain();
    card->registerObserverOnUploadTask(task);
    EXPECT_EQ(log.count("registerObserverOnUploadTask(): observer already exists, no-op"), 1);

    // The total is set before the completed part, so no fraction is ever formed against an old
    // total. Draining lets the card's reaction run before the checks.
    auto progress = [&](int completed, int total) {
        task->progress()->setTotalUnitCount(total);
        task->progress()->setCompletedUnitCount(completed);
        task->post({platform::cloud::StorageTask::Status::progress, task->progress(), std::nullopt, std::nullopt});
        drainMain();
    };
    progress(30, 100);
    auto* bar = qobject_cast<QProgressBar*>(viewWithTag(card->qrCodeButton, 9));
    ASSERT_TRUE(bar);
    // The bar counts in thousandths: 30 of 100 gives 300.
    EXPECT_EQ(bar->value(), 300);
    EXPECT_EQ(qobject_cast<QLabel*>(viewWithTag(card->qrCodeButton, 2))->text(), "Uploading...");
    progress(95, 100);
    // 95 of 100 would give 950, but the bar stops at 800 while there is no address yet.
    EXPECT_EQ(bar->value(), 800);
    EXPECT_EQ(row(), QStringList({"QR Code=Uploading..."}));

    // The address is known: the QR code replaces the bar and the screen opens once.
    session->sessionUrl = "https://gallery.example/s/abc";
    card->refreshQRCodeButton();
    drainMain();
    // The earlier press left its request behind, so the refresh opens the screen without another
    // tap. The request is cleared in the same step, which keeps a later refresh from opening it
    // again.
    auto* modal = qobject_cast<GuestExperienceQRCodeModal*>(card->presentedViewController());
    ASSERT_TRUE(modal);
    EXPECT_EQ(modal->sessionUrl, "https://gallery.example/s/abc");
    EXPECT_EQ(modal->passcode, std::optional<QString>("4711"));
    EXPECT_FALSE(card->autoOpenQRCode);
    EXPECT_FALSE(viewWithTag(card->qrCodeButton, 9));
    EXPECT_EQ(row(), QStringList({"QR Code=Scan QR code"}));
    // Progress after that changes nothing; a press over the open screen is ignored.
    progress(99, 100);
    EXPECT_FALSE(viewWithTag(card->qrCodeButton, 9));
    rowButton("QR Code")->click();
    // The same screen must still be there, not a second one put over it or in its place.
    EXPECT_EQ(card->presentedViewController(), modal);
    EXPECT_EQ(log.count("GuestExperienceActionsVC qrCodePressed: there's already something presented, no-op"), 1);

    // Leaving the screen ends the observation.
    owner->container->popCard();
    advance(0.6, 0.05);
    // The card may already be deleted after it was popped, which also ends the observation, so a
    // null pointer counts as well.
    EXPECT_FALSE(card && card->uploadTaskObserver);
}

TEST_F(CardTest, AnAddressArrivingWithoutAPressOnlyTurnsTheButtonIntoTheCode) {
    loadEvent({"qrCode"});
    startSession();
    show();
    // A refresh that succeeds puts a new widget in place of the button, so comparing pointers
    // tells whether anything happened.
    QWidget* before = card->qrCodeButton;
    // An address too long for a code: nothing changes.
    session->sessionUrl = "https://gallery.example/s/" + QString("a").repeated(5000);
    // A QR code holds at most 2953 bytes, so an address of more than 5000 characters can't be
    // encoded and the old button stays.
    card->refreshQRCodeButton();
    drainMain();
    EXPECT_EQ(card->qrCodeButton.data(), before);
    // An address with other than ASCII is encoded into the code.
    session->sessionUrl = QString::fromUtf8("https://gallery.example/s/caf\u00e9");
    card->refreshQRCodeButton();
    advance(1.0, 0.05);
    EXPECT_NE(card->qrCodeButton.data(), before);
    // Nobody has pressed the button, so no request to open the screen exists and only the button
    // changes.
    EXPECT_FALSE(card->presentedViewController());
    // Now a press opens the screen at once, without a passcode for a gallery not known.
    rowButton("QR Code")->click();
    auto* modal = qobject_cast<GuestExperienceQRCodeModal*>(card->presentedViewController());
    ASSERT_TRUE(modal);
    EXPECT_EQ(modal->sessionUrl, QString::fromUtf8("https://gallery.example/s/caf\u00e9"));
    EXPECT_FALSE(modal->passcode);
}

TEST_F(CardTest, TheActionsScreenHostsTheCardAndItsCloseButtonEndsAnEntry) {
    loadEvent({"email"});
    startSession();
    // Take-more is switched off so that the actions screen goes on to its card.
    session->showTakeMore = false;
    window = new platform::ui::Window;
    window->resize(1024, 768);
    auto* screen = new GuestExperienceActionsViewController(WeakActionsRoot(&host, &host), session,
                                                            {.canShowActions = true, .openedInGuestContext = true});
    window->setRootViewController(screen);
    window->show();
    ASSERT_TRUE(testsupport::spinUntil([&] {
        // The screen brings in its card only as time passes, so each check of the condition also
        // moves the clock a little.
        advance(0.05, 0.05);
        return qobject_cast<Card*>(screen->bottomCardContainer()->currentCard) != nullptr;
    }));
    // Filling in the fixture's pointer lets the helpers for the row and the field work on a card
    // that show did not build.
    card = qobject_cast<Card*>(screen->bottomCardContainer()->currentCard);
    EXPECT_EQ(card->delegate(), static_cast<ActionsCardDelegate*>(screen));
    rowButton("Email")->click();
    ASSERT_EQ(card->state()->kind, Kind::userInput);
    EXPECT_EQ(platform::ui::alpha(screen->closeButton), 1.0);
    ASSERT_TRUE(screen->closeButtonClosure);
    screen->closeButtonClosure(nullptr);
    // The real screen's close button must lead back to the row in the same way as the plain owner
    // above, and then disappear.
    EXPECT_EQ(card->state()->kind, Kind::showingActions);
    EXPECT_EQ(platform::ui::alpha(screen->closeButton), 0.0);
    // Done hands back to the host.
    RoundedButton* done = nullptr;
    for (auto* b : card->view()->findChildren<RoundedButton*>())
        if (b->accessibleName() == "Done") done = b;
    ASSERT_TRUE(done);
    done->click();
    // The host is called exactly once, with false.
    EXPECT_EQ(host.calls, QList<bool>({false}));
}

// ---- Against the backend service on loopback

namespace {

class CardLoopbackTest : public CardTest, protected gallerytest::GalleryLoopbackSetup {
protected:
    // The service starts after the environment is set up and stops before it is torn down, so it
    // never runs without it.
    void SetUp() override {
        CardTest::SetUp();
        startGalleryLoopback();
    }
    void TearDown() override {
        stopGalleryLoopback();
        CardTest::TearDown();
    }
    // A session with one photo, finalised, saved and uploaded.
    void uploadedSession() {
        // Tenant and gallery must be the ones that sendDocuments looks under, or the count there
        // would stay at 0.
        loadEvent({"email", "sms"}, "t1", "g1");
        startSession("t1", "g1");
        QImage image(QSize(32, 24), QImage::Format_RGB32);
        image.fill(Qt::red);
        // Atomic, so the completion may set it from whichever thread it runs on.
        std::atomic<bool> done{false};
        session->mediaProduced(GuestSession::MediaData{platform::encodeJpeg(image).value_or(QByteArray()), MimeType::jpg},
                               std::nullopt, QSizeF(32, 24), std::nullopt, std::nullopt, true, std::nullopt,
                               [&](GuestSessionFile::Ptr, std::optional<QImage>) { done = true; });
        ASSERT_TRUE(testsupport::spinUntil([&] { return done.load(); }, 60000));
        // The photo's completion is not the end of the work: the session's group must be empty as
        // well before the upload is started by hand.
        ASSERT_TRUE(testsupport::spinUntil([&] { return session->guestSessionDispatchGroup.count() == 0; }, 20000));
        // The group is entered before the upload starts. The last wait reaches 0 only when this
        // entry has been left again, so it can't succeed before the work has begun.
        session->enterGroup("3");
        session->state = GuestSession::State::allMediaFinalized;
        session->uploads.saveAndUpload();
        ASSERT_TRUE(testsupport::spinUntil([&] { return session->guestSessionDispatchGroup.count() == 0; }, 60000));
    }
    // Reads the stored documents on the database's own queue and waits for the result, so the
    // count does not mix with a write in progress there.
    int sendDocuments() {
        const auto galleries = AppContext::current().galleryDatabase()->store();
        platform::cloud::QueryData sends;
        sends.collection = QStringList{"tenants-v1", "t1", "galleries", "g1", "sends"};
        return int(galleries->queue()
                       ->syncResult([&] { return galleries->runQuery(sends, platform::cloud::Store::QueryPath::scan); })
                       .documents.size());
    }
};

}  // namespace

TEST_F(CardLoopbackTest, AConfirmedAddressReachesTheBackendOnceAndARefusedNumberIsShown) {
    uploadedSession();
    show();
    confirmEmail("guest@example.com");
    EXPECT_EQ(status(), "Email will be sent to guest@example.com!");
    // The status line above appears at once, while the document arrives later through the service.
    // Waiting for exactly 1 shows that the send was stored.
    ASSERT_TRUE(testsupport::spinUntil([&] { return sendDocuments() == 1; }, 30000));

    rowButton("Text")->click();
    auto* phone = qobject_cast<PhoneNumberTextField*>(field());
    ASSERT_TRUE(phone);
    // The number carries its own country code, so the US region set in SetUp does not apply.
    // Without its spaces it becomes +493012345678.
    phone->setText("+49 30 12345678");
    keyClick(phone, Qt::Key_Return);
    drainMain();
    ASSERT_EQ(card->state()->kind, Kind::confirmingInput);
    EXPECT_EQ(card->state()->input.phoneNumberE164, QString("+493012345678"));
    confirmationButton("Confirm")->click();
    ModalAlert* alert = nullptr;
    // The condition assigns and tests in one step: the cast gives null until an alert is on
    // screen, and afterwards the pointer can be used directly.
    ASSERT_TRUE(testsupport::spinUntil([&] { return (alert = qobject_cast<ModalAlert*>(card->presentedViewController())); },
                                       30000));
    EXPECT_EQ(alert->titleString, "Not a valid mobile number");
    EXPECT_EQ(alert->bodyString, QString("The number you entered was not a valid mobile number: +493012345678"));
    // The text message was recorded when it was handed over. The refusal comes later and does not
    // take that back, so its button still offers another one.
    EXPECT_EQ(row(), QStringList({"Email=Another Email", "Text=Another Text"}));
}
