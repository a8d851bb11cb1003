/*
 * Controls focus and shutter remotely and passes on images the camera offers. Autofocus and
 * shutter each have a pair of engage and disengage calls plus a query for the state, and a
 * one-shot call covers a single release. Commands report their outcome through a completion, while
 * offered images go to registered handlers.
 */
#pragma once

#include "TarnwellCore/Core/TWLErrorCompletion.h"
#include "TarnwellCore/Core/TWLFocusDriveAmount.h"
#include "TarnwellCore/Core/TWLFocusDriveDirection.h"
#include "TarnwellCore/Core/TWLFocusInfo.h"

#include <QPointF>
#include <QString>

namespace TarnwellCore {

// A forward declaration is enough here because only shared pointers to requests are passed; a
// handler that uses its request must include the full header.
class TWLCameraInitiatedTransferRequest;

class TWLCameraFocusAndShutter {
public:
    using TransferHandler = std::function<void(const std::shared_ptr<TWLCameraInitiatedTransferRequest>& request)>;

    virtual ~TWLCameraFocusAndShutter() = default;

    virtual std::shared_ptr<TWLFocusInfo> focusInfo() const = 0;
    virtual void setActiveAutoFocusPoint(const std::shared_ptr<TWLFocusPoint>& point, TWLErrorCompletion completionCallback) = 0;
    virtual bool supportsTouchAF() const = 0;
    virtual void touchAFAtPoint(const QPointF& point, TWLErrorCompletion completionCallback) = 0;
    virtual bool autoFocusEngaged() const = 0;
    virtual void engageAutoFocus(TWLErrorCompletion completionCallback) = 0;
    virtual void disengageAutoFocus(TWLErrorCompletion completionCallback) = 0;
    virtual bool shutterEngaged() const = 0;
    virtual void engageShutter(TWLErrorCompletion completionCallback) = 0;
    virtual void disengageShutter(TWLErrorCompletion completionCallback) = 0;
    virtual void invokeOneShotShutterExplicitlyEngagingAutoFocus(bool engageAutoFocus,
                                                                 TWLErrorCompletion completionCallback) = 0;
    // Handlers run on the main queue; the token removes the handler again.
    virtual QString addCameraInitiatedTransferHandler(TransferHandler handler) = 0;
    // Needs the token from registration, because std::function objects cannot be compared with
    // each other and the handler itself could not identify its entry.
    virtual void removeCameraInitiatedTransferHandlerWithToken(const QString& token) = 0;
    virtual void driveFocusByAmount(TWLFocusDriveAmount amount, TWLFocusDriveDirection direction,
                                    TWLErrorCompletion completionCallback) = 0;
};

}  // namespace TarnwellCore
