/*
 * Checks the state a camera object keeps about itself, then the plain functions that convert
 * orientation codes. Each of the first three tests builds its own StateCamera, changes it through
 * setters and reads the result back through queries, key observers or a completion block.
 * Observers are called while the setter runs, so their notices can be compared at once, whereas
 * the crop request answers later and needs the main loop to turn.
 */
#include "CoreTestPrinters.h"
#include "TestCamera.h"
#include "TarnwellCore/Core/TWLError.h"
#include "testsupport/MainLoop.h"

#include <QStringList>
#include <gtest/gtest.h>

using namespace TarnwellCore;
using CC = TWLCameraAvailableCommandCategory;
using SF = TWLCameraSupportedFunctionality;

namespace {

using testcam::StateCamera;

TEST(CameraState, ObserversHearDerivedKeysWithTheKeysTheyDependOn) {
    StateCamera camera;
    QStringList heard;
    auto note = [&](const platform::Observable::Change& c) {
        heard << QStringLiteral("%1 %2->%3").arg(c.key, c.oldValue.toString(), c.newValue.toString());
    };
    const auto connected = camera.observe(TWLCamera::ConnectedKey, note);
    const auto state = camera.observe(TWLCamera::ConnectionStateKey, note);
    const auto touch = camera.observe(TWLCamera::SupportsTouchAFKey, note);
    const auto categories = camera.observe(TWLCamera::CurrentCommandCategoriesKey, note);

    camera.setConnectionState(TWLCameraConnectionState::Connecting);
    camera.setConnectionState(TWLCameraConnectionState::Connected);
    camera.setConnectionState(TWLCameraConnectionState::Connected);  // no change, no notice
    camera.setCurrentCommandCategoriesValue(CC::StillsShooting | CC::FilesystemAccess);
    camera.setLiveViewStreamActive(true);
    // Sorting drops the order of the notices but keeps duplicates, so the comparison still fails
    // on a notice too many or too few.
    heard.sort();
    // A change of connectionState also notifies the key derived from it, even if the derived value
    // stays the same: 0->1 gives "connected false->false", and 1->2 gives "connected false->true".
    EXPECT_EQ(heard, (QStringList{"connected false->false", "connected false->true", "connectionState 0->1",
                                  "connectionState 1->2", "currentCommandCategories 0->3", "supportsTouchAF false->true"}));
    EXPECT_TRUE(camera.connected());
    EXPECT_TRUE(camera.supportsTouchAF());

    // A requested disconnection clears the warnings and is expected.
    camera.addConnectionWarning({TWLCameraConnectionWarningCategory::Misc, TWLCameraConnectionWarningType::ClockSyncFailed});
    EXPECT_EQ(camera.connectionWarnings().size(), 1);
    // Emptied so that the check for "connected true->false" below can match only a notice from the
    // disconnection.
    heard.clear();
    camera.beginRequestedDisconnection();
    EXPECT_TRUE(camera.connectionWarnings().isEmpty());
    EXPECT_TRUE(camera.disconnectionWasExpected());
    EXPECT_EQ(camera.connectionState(), TWLCameraConnectionState::Disconnecting);
    EXPECT_TRUE(heard.contains("connected true->false"));
}

TEST(CameraState, FunctionalityAndCategoryQueries) {
    StateCamera camera;
    camera.setSupportedFunctionality(SF::AFPointSelection | SF::UpdateClock);
    EXPECT_TRUE(camera.supportsFunctionality(SF::None));
    EXPECT_TRUE(camera.supportsFunctionality(SF::UpdateClock));
    EXPECT_TRUE(camera.supportsFunctionality(SF::AFPointSelection | SF::UpdateClock));
    // Every requested bit must be present: UpdateClock is set, but the missing DriveFocus makes
    // the answer false. None asks for no bits and so passes.
    EXPECT_FALSE(camera.supportsFunctionality(SF::UpdateClock | SF::DriveFocus));

    EXPECT_FALSE(camera.currentCommandCategoriesContainsCategory(CC::StillsShooting));
    camera.setCurrentCommandCategoriesValue(CC::FilesystemAccess);
    // Unlike the functionality query, one shared category is enough here: only FilesystemAccess is
    // current, yet asking for it together with StillsShooting succeeds.
    EXPECT_TRUE(camera.currentCommandCategoriesContainsCategory(CC::StillsShooting | CC::FilesystemAccess));
    EXPECT_FALSE(camera.currentCommandCategoriesContainsCategory(CC::VideoRecording));
    EXPECT_FALSE(TWLCameraAvailableCommandCategoryFromRawValue(8));

    // Requests of 8 or more, or of a pair the camera refuses, are NotAvailable.
    const std::pair<uint64_t, bool> requests[] = {{0, true}, {3, true}, {4, true}, {5, false}, {7, false}, {8, false}, {9, false}};
    // The raw numbers are cast, not converted, so that 8 and 9 reach the call at all. Video
    // recording (4) passes alone but is refused together with others, as in 5 and 7.
    for (auto [raw, allowed] : requests) {
        const auto error = camera.errorForRequestedCommandCategories(static_cast<CC>(raw));
        EXPECT_EQ(!error, allowed) << raw;
        if (error) {
            EXPECT_EQ(error->code, rawValue(TWLErrorCode::NotAvailable)) << raw;
        }
    }
    EXPECT_EQ(TWLCameraAvailableCommandCategoryFromRawValue(7), CC::StillsShooting | CC::FilesystemAccess | CC::VideoRecording);
    EXPECT_FALSE(TWLCameraSupportedFunctionalityFromRawValue(1ull << 1));
}

TEST(CameraState, CropIsNotAvailableAndAnsweredOnTheMainQueue) {
    StateCamera camera;
    std::optional<platform::Error> error;
    bool called = false;
    camera.setLiveViewCrop(QRectF(0, 0, 10, 10), [&](const std::optional<platform::Error>& e) {
        called = true;
        error = e;
        EXPECT_TRUE(platform::DispatchQueue::main()->isCurrent());
    });
    EXPECT_FALSE(called);  // never on the caller's stack
    // The block writes to locals by reference, so the loop has to run it before the test returns.
    ASSERT_TRUE(testsupport::spinUntil([&] { return called; }, 2000));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, rawValue(TWLErrorCode::NotAvailable));
}

TEST(CameraState, OrientationConversions) {
    using O = TWLUniversalOrientation;
    // Indexed by EXIF orientation. Only 3, 6 and 8 turn the image; the mirrored codes 2, 4, 5 and
    // 7 and the out-of-range 0 and 9 fall back to Landscape.
    const O fromExif[] = {O::Landscape, O::Landscape, O::Landscape, O::LandscapeUpsideDown, O::Landscape,
                          O::Landscape, O::PortraitRotatedRight, O::Landscape, O::PortraitRotatedLeft, O::Landscape};
    for (int exif = 0; exif < 10; ++exif) EXPECT_EQ(universalOrientationFromEXIFOrientation(exif), fromExif[exif]) << exif;
    // Indexed by raw universal orientation. Raw 3 has no enumerator and 5 gives the same fallback,
    // EXIF 1.
    const int64_t toExif[] = {1, 6, 8, 1, 3, 1};
    for (uint64_t raw = 0; raw < 6; ++raw) EXPECT_EQ(exifOrientationFromUniversalOrientation(raw), toExif[raw]) << raw;
    const O fromNikon[] = {O::Landscape, O::PortraitRotatedLeft, O::PortraitRotatedRight, O::LandscapeUpsideDown, O::Landscape};
    for (uint8_t b = 0; b < 5; ++b) EXPECT_EQ(universalOrientationFromNikonOrientation(b), fromNikon[b]) << int(b);
    EXPECT_FALSE(TWLUniversalOrientationFromRawValue(3));
}

}  // namespace
