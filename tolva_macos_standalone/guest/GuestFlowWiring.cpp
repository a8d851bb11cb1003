/*
 * Fills the root's makers with lambdas that construct a new screen on each call, passing on the
 * root they are given, and one that draws a scene's thumbnail at the requested size. Nothing is
 * built until a maker is called.
 */
#include "guest/GuestFlowWiring.h"

#include "guest/GuestExperienceCaptureViewController.h"
#include "guest/GuestExperienceHomeViewController.h"
#include "guest/GuestExperiencePreviewViewController.h"
#include "guest/GuestExperienceRootViewController.h"
#include "guest/ThumbnailLoading.h"


namespace tolva {

namespace {

using ViewController = platform::ui::ViewController;
using Root = GuestExperienceRootViewController;

}  // namespace

void installGuestFlowWiring(Root::ScreenMakers& makers) {
    makers.home = [](Root* root, GuestHomeState state) -> ViewController* {
        // The cast goes by number and checks nothing, so the two enums must keep matching values:
        // cardClosed arrives as 0, reshoot as 4.
        return new GuestExperienceHomeViewController(root, static_cast<GuestExperienceHomeViewController::State>(state));
    };
    makers.capture = [](Root* root) -> ViewController* { return new GuestExperienceCaptureViewController(root); };
    makers.preview = [](Root* root) -> ViewController* { return new GuestExperiencePreviewViewController(root); };
    makers.forcedSceneThumbnail = [](const DudidEzorurScene& scene, QSize size) {
        return sceneThumbnailImage(scene, QSizeF(size));
    };
}

}  // namespace tolva
