#pragma once
// Watches one connected camera: its connection state (a disconnection tears
// the bridge down, posts VTN_cameraDisconnected and plays the disconnected
// sound), its shutter speed ("exposureDurationChanged") and, on the
// storage-based path, its storages' file systems, else the shots it pushes. Removing is idempotent.

#include "platform/foundation/Observable.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace TarnwellCore {
class TWLCamera;
class TWLFileStorage;
class TWLCameraPropertyObservation;
}  // namespace TarnwellCore

namespace tolva {

class TarnwellCameraObserver : public std::enable_shared_from_this<TarnwellCameraObserver> {
public:
    static inline const QString connectionStateKVOString = QStringLiteral("tarnwellCamera.camera.connectionState");

    explicit TarnwellCameraObserver(std::weak_ptr<TarnwellCore::TWLCamera> camera);
    ~TarnwellCameraObserver();

    // Starts watching the connection state.
    void observeConnectionState();
    void observeProperties();
    // One file-system observer per storage; changes go to the manager.
    void addObservers(const QList<std::shared_ptr<TarnwellCore::TWLFileStorage>>& storages);
    int fileStorageObserverCount() const;
    // Shots the camera pushes go to the manager.
    void observeTransfers();
    void removeObservers();
    bool isObserving() const;

private:
    void connectionStateChanged();

    std::weak_ptr<TarnwellCore::TWLCamera> camera_;
    mutable std::mutex m_;
    bool observing_ = false;
    bool disconnected_ = false;
    platform::Observable::Token connectionToken_;
    std::vector<std::shared_ptr<TarnwellCore::TWLCameraPropertyObservation>> propertyObservations_;
    QStringList fileStorageObserverTokens_;
    std::optional<QString> transferHandlerToken_;
};

}  // namespace tolva
