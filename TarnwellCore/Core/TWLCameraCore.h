#pragma once
// Identity, connection and command categories of a camera. Connection
// results and the connected state are delivered on the main queue.

#include "TarnwellCore/Core/TWLCameraAuthenticationContext.h"
#include "TarnwellCore/Core/TWLCameraAvailableCommandCategory.h"
#include "TarnwellCore/Core/TWLCameraConnectionState.h"
#include "TarnwellCore/Core/TWLCameraConnectionWarning.h"
#include "TarnwellCore/Core/TWLCameraFamily.h"
#include "TarnwellCore/Core/TWLCameraSupportedFunctionality.h"
#include "TarnwellCore/Core/TWLCameraTransport.h"
#include "TarnwellCore/Core/TWLDeviceInfo.h"
#include "TarnwellCore/Core/TWLErrorCompletion.h"
#include "platform/foundation/DispatchQueue.h"

#include <QList>
#include <QVariantMap>

namespace TarnwellCore {

class TWLCameraDiscoveryService;

class TWLCameraCore {
public:
    using AuthenticationRequestCallback = std::function<void(const std::shared_ptr<TWLCameraAuthenticationContext>& context)>;
    using AuthenticationResolvedCallback = std::function<void()>;
    // An error and no warnings, or no error and the warnings.
    using ConnectionCompletion = std::function<void(const std::optional<platform::Error>& error,
                                                    const std::optional<QList<TWLCameraConnectionWarning>>& warnings)>;

    virtual ~TWLCameraCore() = default;

    virtual QString friendlyIdentifier() const = 0;
    virtual bool connected() const = 0;
    virtual std::shared_ptr<TWLDeviceInfo> deviceInfo() const = 0;
    virtual std::shared_ptr<TWLCameraDiscoveryService> service() const = 0;
    virtual TWLCameraFamily cameraFamily() const = 0;
    virtual TWLCameraTransport cameraTransport() const = 0;
    virtual QString friendlyDisplayName() const = 0;
    virtual TWLCameraConnectionState connectionState() const = 0;
    virtual bool disconnectionWasExpected() const = 0;
    virtual QList<TWLCameraConnectionWarning> connectionWarnings() const = 0;
    virtual void connectWithFlags(const QVariantMap& flags, AuthenticationRequestCallback authenticationRequestCallback,
                                  AuthenticationResolvedCallback authenticationResolvedCallback,
                                  ConnectionCompletion completionCallback) = 0;
    virtual void connectWithAuthenticationRequestCallback(AuthenticationRequestCallback authenticationRequestCallback,
                                                          AuthenticationResolvedCallback authenticationResolvedCallback,
                                                          ConnectionCompletion completionCallback) = 0;
    // The callback (may be empty) runs on the queue, the main queue when none.
    virtual void disconnectWithFlags(const QVariantMap& flags, TWLErrorCompletion completionCallback,
                                     const platform::DispatchQueuePtr& callbackQueue) = 0;
    virtual void disconnect(TWLErrorCompletion completionCallback, const platform::DispatchQueuePtr& callbackQueue) = 0;
    virtual TWLCameraSupportedFunctionality supportedFunctionality() const = 0;
    // True when every given bit is supported.
    virtual bool supportsFunctionality(TWLCameraSupportedFunctionality functionality) const = 0;
    virtual TWLCameraAvailableCommandCategory currentCommandCategories() const = 0;
    // Whether `category` is current: by default (and for Canon cameras) when
    // any asked bit is current; cameras on the adaptable PTP camera need
    // every asked bit. Asked one bit at a time, both agree.
    virtual bool currentCommandCategoriesContainsCategory(TWLCameraAvailableCommandCategory category) const = 0;
    virtual bool supportsCommandCategories(TWLCameraAvailableCommandCategory categories) const = 0;
    virtual void setCurrentCommandCategories(TWLCameraAvailableCommandCategory categories,
                                             TWLErrorCompletion completionCallback) = 0;
};

}  // namespace TarnwellCore
