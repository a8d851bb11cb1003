// AI portraits in the whole program on a display (Xvfb), with the seed and
// the backend service in the program's process: a guest picks the seeded
// style, takes the photo and says who is in it; the styled portrait arrives
// in the session once and the actions screen shows it. A second guest's job
// takes long: the guest gives an e-mail address while waiting and presses
// Done; the service delivers once from its outbox and the session sends
// nothing itself.
#include "tests/e2e/GuestFlowEndToEndSupport.h"
#include "tests/guest/KeyTestSupport.h"

#include "guest/GuestExperienceActionsCardViewController.h"
#include "guest/GuestExperienceReviewOnlyCard.h"
#include "guest/GuestExperienceTemplateSelectionCard.h"
#include "guest/GuestExperienceVivrelViewController.h"
#include "platform/cloud/BackendService.h"
#include "platform/cloud/DocumentWrite.h"
#include "platform/cloud/QueryData.h"
#include "platform/cloud/Storage.h"
#include "services/GoogleEnvSwitcher.h"
#include "widgets/CollectionView.h"

#include <algorithm>
#include <QAbstractButton>
#include <QTest>

using namespace tolva;
using namespace tolva::e2e;
using platform::cloud::AiPortraitJobs;

namespace {

using HomeState = GuestExperienceHomeViewController::State;
using Vivrel = GuestExperienceVivrelViewController;

template <class W = QAbstractButton>
W* visibleNamed(QWidget* in, const QString& accessibleName) {
    if (!in) return nullptr;
    for (W* w : in->findChildren<W*>())
        if (w->accessibleName() == accessibleName && w->isVisible() && w->isEnabled()) return w;
    return nullptr;
}

QAbstractButton* visibleTitled(QWidget* in, const QStringList& titles) {
    if (!in) return nullptr;
    for (QAbstractButton* b : in->findChildren<QAbstractButton*>())
        if (titles.contains(b->text()) && b->isVisible() && b->isEnabled()) return b;
    return nullptr;
}

// A press and release in the middle of a widget, as a finger gives it.
void tap(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); }

QList<QVariantMap> documents(const QStringList& collection) {
    const auto store = platform::cloud::Database::database()->store();
    platform::cloud::QueryData query;
    query.collection = collection;
    const auto result = store->queue()->syncResult([&] { return store->runQuery(query, platform::cloud::Store::QueryPath::scan); });
    QList<QVariantMap> out;
    for (const auto& doc : result.documents) out << doc.data;
    return out;
}

// The program's service again, its AI jobs scripted: the first job short,
// every later one long.
std::unique_ptr<platform::cloud::BackendService> scriptedService() {
    const auto app = platform::cloud::CloudApp::instance();
    const auto gallery = platform::cloud::CloudApp::instance(GoogleEnvSwitcher::galleryAppName);
    platform::cloud::BackendService::Options options;
    options.eventProjectID = app->options().projectID;
    options.store = platform::cloud::Database::database(app)->store();
    options.storages.push_back(platform::cloud::Storage::storage(app));
    if (gallery) {
        options.galleryProjectID = gallery->options().projectID;
        options.galleryStore = platform::cloud::Database::database(gallery)->store();
        options.galleryStorage = platform::cloud::Storage::storage(gallery);
    }
    auto jobs = std::make_shared<std::atomic<int>>(0);
    options.aiJobScript = [jobs](const QJsonObject&) {
        AiPortraitJobs::Script script;
        script.queuedSeconds = 1;
        script.executingSeconds = 2;
        if (jobs->fetch_add(1) > 0) {
            script.longWait = true;
            script.executingSeconds = 600;
        }
        return script;
    };
    auto service = std::make_unique<platform::cloud::BackendService>(options);
    return service->start() ? std::move(service) : nullptr;
}

// A guest on the home screen picks the AI portrait and the first style,
// takes the photo and says a woman is in it; the AI portrait screen comes.
void takeAiPortrait(ProgramRun& run, QString& styleId) {
    GuestExperienceRootViewController*& guest = run.guest;
    GuestExperienceHomeViewController*& home = run.home;
    ASSERT_TRUE(runUntil([&] {
        guest = shown<GuestExperienceRootViewController>(run.root->current);
        home = guest ? shown<GuestExperienceHomeViewController>(guest->current) : nullptr;
        return home && !guest->isLoadingNext && home->appeared && home->state() != HomeState::cardChangingOrTemplateSelectionCardShowing;
    }));
    if (home->state() == HomeState::cardClosed) {
        ASSERT_TRUE(home->tapShouldBegin());
        home->tapped();
    }
    QAbstractButton* ai = nullptr;
    ASSERT_TRUE(runUntil([&] {
        platform::ui::ViewController* card = home->bottomCardContainer()->currentCard;
        ai = card && card->isViewLoaded() ? visibleNamed(card->view(), QStringLiteral("aiPhoto")) : nullptr;
        return ai != nullptr;
    }));
    ai->click();
    // "What do you want to look like?": the first style's picture.
    GuestExperienceTemplateSelectionCard* styles = nullptr;
    QWidget* first = nullptr;
    ASSERT_TRUE(runUntil([&] {
        styles = qobject_cast<GuestExperienceTemplateSelectionCard*>(home->bottomCardContainer()->currentCard);
        first = styles && styles->collectionView ? styles->collectionView->cellForItem(IndexPath{0, 0}) : nullptr;
        return first && first->isVisible() && home->bottomCardContainer()->view()->isVisible();
    }));
    const auto item = styles->templatesCollectionViewDelegate->item(IndexPath{0, 0});
    ASSERT_TRUE(item && item->filter);
    styleId = item->filter->id;
    QWidget* grid = styles->collectionView->viewport();
    QTest::mouseClick(grid, Qt::LeftButton, {}, first->mapTo(grid, first->rect().center()));
    ASSERT_TRUE(runUntil([&] {
        return home->state() == HomeState::showingButton && home->shutterButton && home->shutterButton->isVisible() &&
               home->shutterButton->isEnabled();
    }));
    home->shutterButton->click();
    // Who is in the photo.
    GuestExperienceReviewOnlyCard* review = nullptr;
    QAbstractButton* woman = nullptr;
    ASSERT_TRUE(runUntil([&] {
        auto* preview = guest->isLoadingNext ? nullptr : qobject_cast<GuestExperiencePreviewViewController*>(guest->current);
        review = preview ? qobject_cast<GuestExperienceReviewOnlyCard*>(preview->bottomCardContainer()->currentCard) : nullptr;
        woman = nullptr;
        if (review)
            for (const auto& t : review->personTiles)
                if (t.personType == VivrelPersonType::woman && t.button && t.button->isVisible() && t.button->isEnabled()) woman = t.button;
        return woman != nullptr;
    })) << "state: " << guest->state.debugDescription().toStdString();
    tap(woman);
    ASSERT_TRUE(runUntil([&] { return qobject_cast<Vivrel*>(guest->current) != nullptr && !guest->isLoadingNext; }))
        << "state: " << guest->state.debugDescription().toStdString();
}

}  // namespace

TEST(VivrelEndToEnd, AGuestsPortraitArrivesOnceAndALongWaitIsDeliveredByTheService) {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs a display (run under Xvfb)";
    ProgramRun run;
    ASSERT_NO_FATAL_FAILURE(run.start());
    run.backend.reset();
    // Goes before the program does: nothing of it outlives the test's context.
    const std::unique_ptr<platform::cloud::BackendService> service = scriptedService();
    ASSERT_TRUE(service);
    platform::Defaults::standard().setValue(QString::fromLatin1(EmbeddedBackend::addressKey), service->baseAddress());
    run.backend = EmbeddedBackend::start();
    ASSERT_TRUE(run.backend);
    ASSERT_NO_FATAL_FAILURE(run.signIn());
    ASSERT_NO_FATAL_FAILURE(run.launchSeededEvent());

    // The first guest: a short wait, then the actions screen with the portrait.
    QString style;
    ASSERT_NO_FATAL_FAILURE(takeAiPortrait(run, style));
    EXPECT_EQ(style, "oil");
    const std::shared_ptr<GuestSession> session = Current::guestSession();
    ASSERT_TRUE(session);
    GuestExperienceActionsViewController* actions = nullptr;
    ASSERT_TRUE(runUntil([&] {
        actions = run.guest->isLoadingNext ? nullptr : shown<GuestExperienceActionsViewController>(run.guest->current);
        return actions && actions->previewView && actions->previewView->isVisible() && actions->previewView->width() > 0;
    }, 60000)) << "state: " << run.guest->state.debugDescription().toStdString();
    std::vector<GuestSessionFile::Ptr> portraits;
    session->semaphore.wait();
    for (const auto& f : session->filesToUpload)
        if (f && f->doNotSaveToCameraRoll == std::optional<bool>(true)) portraits.push_back(f);
    session->semaphore.signal();
    ASSERT_EQ(portraits.size(), 1u) << "the portrait arrives once";
    EXPECT_TRUE(portraits[0]->uploadCreated);
    const QImage portrait(portraits[0]->url.toLocalFile());
    ASSERT_EQ(portrait.size(), QSize(1024, 1024));
    // The review above the card shows the portrait: most of what is seen
    // there is in the two tones of the style (the camera's photo is not).
    QRgb tones[2] = {portrait.pixel(0, 0), portrait.pixel(0, 0)};
    auto distance = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
    };
    for (int y = 0; y < portrait.height(); y += 8)
        for (int x = 0; x < portrait.width(); x += 8)
            if (distance(portrait.pixel(x, y), tones[0]) > distance(tones[1], tones[0])) tones[1] = portrait.pixel(x, y);
    ASSERT_GT(distance(tones[0], tones[1]), 60) << "a two-tone portrait";
    QWidget* window = actions->view()->window();
    double styled = 0;
    QImage seen;
    runUntil([&] {
        const QWidget* card = actions->bottomCardContainer()->view();
        if (card->window() != window || !card->isVisible()) return false;
        const QRect above(QPoint(0, 0), QSize(window->width(), window->mapFromGlobal(card->mapToGlobal(QPoint(0, 0))).y()));
        if (above.height() < 100) return false;
        seen = window->screen()->grabWindow(window->winId(), 0, 0, above.width(), above.height()).toImage();
        // The picture keeps its own proportions over the screen's background
        // picture: count within the bounds of what has the portrait's tones.
        const auto inTones = [&](QRgb p) { return distance(p, tones[0]) < 30 || distance(p, tones[1]) < 30; };
        QRect shown;
        for (int y = 0; y < seen.height(); y += 4)
            for (int x = 0; x < seen.width(); x += 4)
                if (inTones(seen.pixel(x, y))) shown |= QRect(x, y, 1, 1);
        qint64 inTone = 0, all = 0;
        for (int y = shown.top(); y <= shown.bottom(); y += 4)
            for (int x = shown.left(); x <= shown.right(); x += 4, ++all)
                if (inTones(seen.pixel(x, y))) ++inTone;
        // A picture, not a few stray pixels of those tones.
        styled = all && shown.width() >= 100 && shown.height() >= 100 ? double(inTone) / double(all) : 0;
        return styled >= 0.5;
    }, 60000);
    EXPECT_GE(styled, 0.5) << "the actions screen does not show the portrait";
    if (styled < 0.5) seen.save(QDir::tempPath() + QStringLiteral("/tolva-e2e-vivrel-shown.png"));
    // The guest takes the shots ("Get my 2 shots") and is done with the
    // actions card's Done.
    QAbstractButton* done = nullptr;
    ASSERT_TRUE(runUntil([&] { return (done = visibleTitled(window, {"Get my 2 shots"})) != nullptr; }));
    tap(done);
    ASSERT_TRUE(runUntil([&] {
        auto* card = qobject_cast<GuestExperienceActionsCardViewController*>(actions->bottomCardContainer()->currentCard);
        return (done = card && card->isViewLoaded() ? visibleTitled(card->view(), {"Done"}) : nullptr) != nullptr;
    }));
    tap(done);

    // The second guest waits long, gives an e-mail address and is done.
    ASSERT_NO_FATAL_FAILURE(takeAiPortrait(run, style));
    const std::shared_ptr<GuestSession> second = Current::guestSession();
    ASSERT_TRUE(second && second != session);
    auto* screen = qobject_cast<Vivrel*>(run.guest->current);
    QAbstractButton* email = nullptr;
    ASSERT_TRUE(runUntil([&] {
        email = screen->state == Vivrel::State::waitLong && screen->mainView ? visibleNamed(screen->mainView, QStringLiteral("email")) : nullptr;
        return email != nullptr;
    }, 30000));
    tap(email);
    GuestExperienceActionsCardViewController* card = nullptr;
    ASSERT_TRUE(runUntil([&] {
        card = qobject_cast<GuestExperienceActionsCardViewController*>(screen->bottomCardContainer()->currentCard);
        return card && card->state() && card->state()->input.textfield && card->state()->input.textfield->isVisible();
    }));
    QLineEdit* field = card->state()->input.textfield;
    field->setFocus();
    keytest::keyClicks(field, QStringLiteral("guest@example.com"));
    keytest::keyClick(field, Qt::Key_Return);
    QAbstractButton* confirm = nullptr;
    ASSERT_TRUE(runUntil([&] { return (confirm = visibleNamed(card->view(), QStringLiteral("Confirm"))) != nullptr; }));
    tap(confirm);
    ASSERT_TRUE(runUntil([&] {
        auto* said = screen->mainView ? screen->mainView->findChild<QLabel*>(QStringLiteral("label2")) : nullptr;
        return !screen->userInputInProgress && said && said->isVisible() &&
               said->text() == QStringLiteral("We'll email you when your portrait is ready.");
    }));
    QAbstractButton* finished = nullptr;
    ASSERT_TRUE(runUntil([&] { return (finished = visibleNamed(screen->mainView, QStringLiteral("Done"))) != nullptr; }));
    tap(finished);

    // One delivery from the outbox to the address; the session's own send
    // never reaches the gallery, also once all its work has drained.
    QList<QVariantMap> outbox;
    ASSERT_TRUE(runUntil([&] {
        outbox = documents({QString::fromLatin1(AiPortraitJobs::outboxCollection)});
        return !outbox.isEmpty() && actionsPending() == 0;
    }, 60000));
    ASSERT_EQ(outbox.size(), 1);
    EXPECT_EQ(outbox[0].value("deliveries").toLongLong(), 1);
    EXPECT_EQ(outbox[0].value("email").toString(), "guest@example.com");
    const auto galleries = Gallery::database()->store();
    platform::cloud::QueryData sends;
    sends.collection = QStringList{"tenants-v1", "seed-tenant", "galleries", "seed-gallery", "sends"};
    const auto sent = galleries->queue()->syncResult([&] { return galleries->runQuery(sends, platform::cloud::Store::QueryPath::scan); });
    EXPECT_TRUE(sent.documents.empty()) << sent.documents.size() << " sends by a session";
    platform::Defaults::standard().remove(QString::fromLatin1(EmbeddedBackend::addressKey));
}
