// The guest actions screen goes while its session's looping movie (the
// montage of the stills, a boomerang with music) is still being exported:
// the export runs to its end on its own, makes the movie, and nothing it
// uses goes with the screen.
#include "GuestActionsTestSupport.h"
#include "tests/model/ModelStoreSupport.h"
#include "guest/GuestExperienceActionsViewController.h"
#include "guestsession/GuestSession.h"
#include "model/ColorLayer.h"
#include "model/MediaLayer.h"
#include "platform/imaging/ImageCodec.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Defaults.h"
#include "platform/ui/ScreenMetrics.h"
#include "platform/ui/ViewController.h"
#include "session/Current.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"
#include "video/VideoExporter.h"

#include <QImage>
#include <gtest/gtest.h>

using namespace tolva;
using guestactionstest::HostRecorder;
using modeltest::advance;
using modeltest::drainMain;
using platform::ui::ScreenMetrics;
using CT = EventSettings::CaptureType;

namespace {

// Two photo slots side by side over white.
Template twoSlotTemplate() {
    Template t;
    t.id = "t";
    t.name = "Pair";
    t.sizePixels = {180, 120};
    std::vector<LayerContainer> layers;
    ColorLayer background;
    background.color = Color(QColor(Qt::white));
    layers.emplace_back(background);
    for (int i = 0; i < 2; ++i) {
        MediaLayer slot;
        slot.order = i;
        slot.resizingBehavior = LayerResizingBehavior::scaleAspectFill;
        slot.origin = QPointF(0.5 * i, 0);
        slot.size = QSizeF(0.5, 1);
        layers.emplace_back(slot);
    }
    t.setLayers(std::move(layers));
    return t;
}

class ActionsExportTeardownTest : public ::testing::Test {
protected:
    void SetUp() override {
        env.emplace();
        platform::Defaults::standard().setValue(QString::fromLatin1(loggingEnabledKey), true);
        ScreenMetrics::overrideIdiom(platform::ui::Idiom::pad);
        templ = twoSlotTemplate();
        Template::setCache({{"t", templ}});
        Event e = guestactionstest::galaEvent({"email"});
        e.templateIds << "t";
        e.settings.autoGifFromPhotos = true;
        guestactionstest::setCurrentEvent(e);
    }
    void TearDown() override {
        delete window;
        drainMain();
        // The screen's animations end on the clock.
        for (int i = 0; i < 130 && platform::Clock::shared().pendingCount() > 0; ++i) advance(0.5, 0.5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Current::setGuestSession(nullptr);
        Event::cache().clear();
        Template::setCache({});
        ScreenMetrics::overrideIdiom(std::nullopt);
        env.reset();
    }

    // A still of one colour through the session's intake.
    static void addStill(const std::shared_ptr<GuestSession>& s, QColor colour) {
        QImage image(QSize(160, 120), QImage::Format_RGB32);
        image.fill(colour);
        auto done = std::make_shared<std::atomic<bool>>(false);
        s->mediaProduced(GuestSession::MediaData{platform::encodeJpeg(image).value_or(QByteArray()), MimeType::jpg},
                         std::nullopt, QSizeF(image.size()), std::nullopt, std::nullopt, false, std::nullopt,
                         [done](GuestSessionFile::Ptr, std::optional<QImage>) { *done = true; });
        ASSERT_TRUE(testsupport::spinUntil([&] { return done->load(); }, 60000));
    }

    std::optional<testsupport::TestEnvironment> env;
    Template templ;
    HostRecorder host;
    platform::ui::Window* window = nullptr;
};

}  // namespace

TEST_F(ActionsExportTeardownTest, TheMontageIsWrittenAfterTheScreenHasGone) {
    auto session = GuestSession::make(std::nullopt, std::nullopt, "tenant", "gallery", "event-1", CT::photo, templ,
                                      false, std::nullopt);
    Current::setGuestSession(session);
    addStill(session, QColor(200, 40, 40));
    addStill(session, QColor(40, 40, 200));
    addStill(session, QColor(40, 200, 40));
    modeltest::LogTail log;

    window = new platform::ui::Window;
    window->resize(1024, 768);
    QPointer<GuestExperienceActionsViewController> screen = new GuestExperienceActionsViewController(
        WeakActionsRoot(&host, &host), session, {.canShowActions = true, .openedInGuestContext = true});
    window->setRootViewController(screen);
    window->show();

    // The montage's export is under way: the screen goes, and the session
    // with it but for what the export holds.
    ASSERT_TRUE(testsupport::spinUntil([] { return VideoExporter::classCount() > 0; }, 60000))
        << "no export started";
    delete window;
    window = nullptr;
    EXPECT_FALSE(screen);
    Current::setGuestSession(nullptr);
    std::weak_ptr<GuestSession> weak = session;
    session.reset();

    // The montage is made all the same (its file goes with the session's
    // file object), and every exporter and the session end.
    const QString made = QStringLiteral("MontageMaker montageCreated()");
    const QString failed = QStringLiteral("MontageMaker makeMontage: ERROR");
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            drainMain();
            return (log.count(made) + log.count(failed)) > 0 && VideoExporter::classCount() == 0 && weak.expired();
        },
        120000))
        << "exporters: " << VideoExporter::classCount() << ", session alive: " << !weak.expired();
    EXPECT_EQ(log.count(made), 1);
    EXPECT_EQ(log.count(failed), 0);
}
