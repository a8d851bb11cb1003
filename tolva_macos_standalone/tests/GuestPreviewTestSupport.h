#pragma once
// Helpers of the preview-screen tests: a real guest session of the current
// event made current, a window with a root screen whose state requests are
// recorded, and the manual clock stepped with the main loop.
#include "GuestSessionTestSupport.h"
#include "guest/GuestPreviewSeams.h"
#include "platform/foundation/Clock.h"
#include "platform/ui/Animation.h"
#include "platform/ui/ScreenMetrics.h"
#include "platform/ui/ViewController.h"
#include "session/Current.h"

#include <QCoreApplication>

namespace previewtest {

using namespace tolva;
using platform::ui::ScreenMetrics;

class PreviewTest : public sessiontest::SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        ScreenMetrics::overrideIdiom(platform::ui::Idiom::pad);
        ScreenMetrics::overrideMainScreenBounds(QRect(0, 0, 1024, 768));
        GuestPreviewSeams::shared().setRootState = [this](platform::ui::ViewController* r, const GuestRootRequest& request) {
            EXPECT_EQ(r, &root);
            requests.push_back(request);
        };
        window.resize(1024, 768);
        window.setRootViewController(&root);
        window.show();
    }
    void TearDown() override {
        Current::setGuestSession(nullptr);
        ScreenMetrics::overrideIdiom(std::nullopt);
        ScreenMetrics::overrideMainScreenBounds(std::nullopt);
        SessionTest::TearDown();
    }
    void advance(double s) {
        platform::Clock::shared().advance(platform::seconds(s));
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    // A current photo session holding `count` stills (with their previews).
    std::shared_ptr<GuestSession> photoSession(int count, EventSettings::CaptureType type = EventSettings::CaptureType::photo) {
        auto s = makeSession(type);
        s->state = GuestSession::State::readyForMedia;
        s->numberOfMediaInFlight = count;
        for (int i = 0; i < count; ++i) produce(s, GuestSession::MediaData{jpeg(QSize(60, 40), QColor(40 * i, 90, 200)), MimeType::jpg}, QSizeF(60, 40));
        Current::setGuestSession(s);
        return s;
    }
    static GuestRootRequest request(GuestRootRequest::Kind kind) {
        GuestRootRequest r;
        r.kind = kind;
        return r;
    }

    platform::ui::Window window;
    platform::ui::ViewController root;
    std::vector<GuestRootRequest> requests;
};

}  // namespace previewtest
