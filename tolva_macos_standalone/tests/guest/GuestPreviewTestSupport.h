#pragma once
// Helpers of the preview-screen tests: a real guest session of the current
// event made current, a real guest root in a window whose screen makers
// record each state it is asked for (and make plain screens), and the manual
// clock stepped with the main loop.
#include "tests/guestsession/GuestSessionTestSupport.h"
#include "guest/GuestExperiencePreviewViewController.h"
#include "guest/GuestExperienceRootViewController.h"
#include "platform/foundation/Clock.h"
#include "platform/ui/Animation.h"
#include "platform/ui/ScreenMetrics.h"
#include "platform/ui/ViewController.h"
#include "session/Current.h"
#include "widgets/PlaceholderViewController.h"
#include "widgets/CollectionView.h"

#include <QCoreApplication>
#include <QMouseEvent>

namespace previewtest {

// A tap (press and release) in the middle of a row's item, scrolled or not.
inline void tapItem(tolva::CollectionView* strip, int item) {
    const QPointF at = strip->frameForItem(item).center() - QPoint(strip->contentOffset(), 0);
    const QPointF global = strip->viewport()->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(strip->viewport(), &press);
    QCoreApplication::sendEvent(strip->viewport(), &release);
}

using namespace tolva;
using platform::ui::ScreenMetrics;
using GuestState = GuestExperienceRootViewController::GuestState;

class PreviewTest : public sessiontest::SessionTest {
protected:
    // Movies play through Qt's FFmpeg backend (GStreamer here has no H.264).
    static void SetUpTestSuite() { qputenv("QT_MEDIA_BACKEND", "ffmpeg"); }
    void SetUp() override {
        SessionTest::SetUp();
        ScreenMetrics::overrideIdiom(platform::ui::Idiom::pad);
        ScreenMetrics::overrideMainScreenBounds(QRect(0, 0, 1024, 768));
        auto& makers = GuestExperienceRootViewController::screenMakers();
        makers.home = [this](GuestExperienceRootViewController*, GuestHomeState home) {
            return record(GuestState::start(home), "GuestExperienceHomeViewController");
        };
        makers.preview = [this](GuestExperienceRootViewController*) { return record(GuestState::preview(), "GuestExperiencePreviewViewController"); };
        makers.vivrel = [this](GuestExperienceRootViewController*) { return record(GuestState::vivrel(), "GuestExperienceVivrelViewController"); };
        makers.actions = [this](GuestExperienceRootViewController*, ActionsVCInput input) {
            return record(GuestState::actions(input), "GuestExperienceActionsViewController");
        };
        root = new GuestExperienceRootViewController;
        window.resize(1024, 768);
        window.setRootViewController(root);
        window.show();
        advance(1);
        requests.clear();
    }
    void TearDown() override {
        delete root.data();
        Current::setGuestSession(nullptr);
        ScreenMetrics::overrideIdiom(std::nullopt);
        ScreenMetrics::overrideMainScreenBounds(std::nullopt);
        SessionTest::TearDown();
    }
    platform::ui::ViewController* record(const GuestState& state, const QString& typeName) {
        requests.push_back(state);
        return new PlaceholderViewController(typeName, typeName);
    }
    void advance(double s) {
        platform::Clock::shared().advance(platform::seconds(s));
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    // A current session of the capture type holding `count` stills (with their previews).
    std::shared_ptr<GuestSession> photoSession(int count, EventSettings::CaptureType type = EventSettings::CaptureType::photo) {
        auto s = makeSession(type);
        s->state = GuestSession::State::readyForMedia;
        s->numberOfMediaInFlight = count;
        for (int i = 0; i < count; ++i) produce(s, GuestSession::MediaData{jpeg(QSize(60, 40), QColor(40 * i, 90, 200)), MimeType::jpg}, QSizeF(60, 40));
        Current::setGuestSession(s);
        return s;
    }
    // A current session of the capture type holding one movie.
    std::shared_ptr<GuestSession> movieSession(EventSettings::CaptureType type = EventSettings::CaptureType::slowmo, double seconds = 4) {
        auto s = makeSession(type);
        s->state = GuestSession::State::readyForMedia;
        s->numberOfMediaInFlight = 1;
        const QString path = clip("take.mp4", int(seconds * 30), 30);
        produce(s, std::nullopt, QSizeF(160, 120), QUrl::fromLocalFile(path), MimeType::mp4);
        Current::setGuestSession(s);
        return s;
    }
    // A preview screen over the root's screens, its view shown.
    GuestExperiencePreviewViewController* putPreviewScreen() {
        auto* vc = new GuestExperiencePreviewViewController(root);
        root->addChild(vc);
        vc->view()->setParent(root->view());
        vc->view()->setGeometry(root->view()->rect());
        vc->view()->show();
        vc->view()->raise();
        return vc;
    }
    // Steps the clock until `done` holds (a failure bound only).
    bool spinAdvancing(const std::function<bool()>& done, int timeoutMs = 20000) {
        return testsupport::spinUntil([&] {
            platform::Clock::shared().advance(platform::seconds(0.05));
            return done();
        }, timeoutMs);
    }

    platform::ui::Window window;
    QPointer<GuestExperienceRootViewController> root;
    std::vector<GuestState> requests;
};

}  // namespace previewtest
