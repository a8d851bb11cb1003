/*
 * Joins the observable base and the six camera interfaces into one type, so that code holding a
 * TWLCameraPtr reaches connection, files, focus, live view, properties and recording through one
 * object. It adds the key strings that observers and valueForKey share.
 */
#pragma once
// Every camera object, whatever its make and protocol. A camera is
// observable: its changing state is announced under the keys below, and
// derived keys are announced with the keys they depend on.

#include "TarnwellCore/Core/TWLCameraCore.h"
#include "TarnwellCore/Core/TWLCameraFileSystem.h"
#include "TarnwellCore/Core/TWLCameraFocusAndShutter.h"
#include "TarnwellCore/Core/TWLCameraLiveView.h"
#include "TarnwellCore/Core/TWLCameraProperties.h"
#include "TarnwellCore/Core/TWLCameraVideoRecording.h"
#include "platform/foundation/Observable.h"

namespace TarnwellCore {

// TWLCameraBase derives from this class virtually, so further classes that also inherit it
// virtually share one Observable and one set of interfaces.
class TWLCamera : public platform::Observable,
                  public TWLCameraCore,
                  public TWLCameraLiveView,
                  public TWLCameraProperties,
                  public TWLCameraFileSystem,
                  public TWLCameraFocusAndShutter,
                  public TWLCameraVideoRecording {
public:
    // Observable keys.
    static constexpr const char* ConnectionStateKey = "connectionState";
    // Has no stored value of its own: TWLCameraBase computes it from the connection state and
    // registers the dependency in its constructor.
    static constexpr const char* ConnectedKey = "connected";
    static constexpr const char* DisconnectionWasExpectedKey = "disconnectionWasExpected";
    // TWLCameraBase answers this key with the number of warnings; the list itself comes from
    // connectionWarnings().
    static constexpr const char* ConnectionWarningsKey = "connectionWarnings";
    static constexpr const char* SupportedFunctionalityKey = "supportedFunctionality";
    static constexpr const char* CurrentCommandCategoriesKey = "currentCommandCategories";
    static constexpr const char* LiveViewStreamActiveKey = "liveViewStreamActive";
    static constexpr const char* SupportsTouchAFKey = "supportsTouchAF";
    static constexpr const char* AutoFocusEngagedKey = "autoFocusEngaged";
    static constexpr const char* ShutterEngagedKey = "shutterEngaged";
    static constexpr const char* IsRecordingVideoKey = "isRecordingVideo";
    // TWLCameraBase::valueForKey has no branch for this key or those below it and passes them on
    // to the inherited lookup.
    static constexpr const char* FocusInfoKey = "focusInfo";
    static constexpr const char* StorageDevicesKey = "storageDevices";
    static constexpr const char* AutoexposureResultKey = "autoexposureResult";
    static constexpr const char* KnownPropertyIdentifiersKey = "knownPropertyIdentifiers";
    static constexpr const char* CurrentVideoTimerValueKey = "currentVideoTimerValue";
};

using TWLCameraPtr = std::shared_ptr<TWLCamera>;

}  // namespace TarnwellCore
