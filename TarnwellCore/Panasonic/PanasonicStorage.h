#pragma once
// The one card of a Panasonic camera, as the camera's state reports it: it
// may be written or not. Its folders come from the camera's content directory.

#include "TarnwellCore/Core/TWLFileStorage.h"

#include <map>
#include <memory>

namespace TarnwellCore {

class PanasonicCamera;

class PanasonicFileStorage : public TWLFileStorage {
public:
    explicit PanasonicFileStorage(std::weak_ptr<PanasonicCamera> camera) : camera_(std::move(camera)) {}

    QString storageDescription() const override { return QStringLiteral("Panasonic storage"); }
    QString label() const override { return QStringLiteral("SD"); }
    QString displayName() const override { return QStringLiteral("SD"); }
    uint64_t availableSpace() const override { return 0; }
    uint64_t capacity() const override { return 0; }
    TWLStorageSlot slot() const override { return TWLStorageSlot::Slot1; }
    bool allowsWrite() const override { return allowsWrite_; }
    void setAllowsWrite(bool allowsWrite) { allowsWrite_ = allowsWrite; }
    bool hasInaccessibleImages() const override { return false; }
    std::shared_ptr<platform::Progress> catalogProgress() const override { return nullptr; }
    std::shared_ptr<TWLCamera> camera() const override;
    std::shared_ptr<TWLFileSystemFolderItem> rootDirectory() const override { return nullptr; }
    QString addFileSystemObserver(Observer observer) override;
    void removeFileSystemObserverWithToken(const QString& token) override { observers_.erase(token); }
    // Loaded folders list themselves again (after a switch to playback).
    void refreshFolders() {}

private:
    std::weak_ptr<PanasonicCamera> camera_;
    bool allowsWrite_ = false;
    std::map<QString, Observer> observers_;
};

}  // namespace TarnwellCore
