// The manager's loading of a connected camera's folders, and the camera's
// identity for analytics events.

#include "dslr/TarnwellManager.h"

#include "TarnwellCore/Core/TWLCamera.h"
#include "TarnwellCore/Core/TWLFileSystemFolderItem.h"
#include "capture/CaptureDiagnostics.h"
#include "platform/foundation/DispatchQueue.h"
#include "support/WeakAsync.h"
#include "support/WLog.h"

namespace tolva {

using namespace TarnwellCore;

// Without device info, or with an empty field, each value becomes "None", so the three keys are
// present in every event.
QVariantMap TarnwellManager::cameraInfoParameters(const TWLCamera& camera) {
    const auto info = camera.deviceInfo();
    auto value = [](const QString& s) { return s.isEmpty() ? QStringLiteral("None") : s; };
    return {{QStringLiteral("tarnModel"), info ? value(info->model()) : QStringLiteral("None")},
            {QStringLiteral("tarnManufacturer"), info ? value(info->manufacturer()) : QStringLiteral("None")},
            {QStringLiteral("tarnVersion"), info ? value(info->version()) : QStringLiteral("None")}};
}

void TarnwellManager::cameraAnalyticsEvent(const QString& name, const TWLCamera& camera) {
    QString text = name;
    const QVariantMap parameters = cameraInfoParameters(camera);
    // QVariantMap iterates in key order, so a camera without device info gives "<name>
    // tarnManufacturer=None tarnModel=None tarnVersion=None".
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
        text += QLatin1Char(' ') + it.key() + QLatin1Char('=') + it.value().toString();
    analyticsEvent(text);
}

// The list moves into shared storage because each step's callbacks outlive the call that started
// them and must work on the same remaining folders.
void TarnwellManager::loadFolders(FolderList folders, std::function<void()> completion) {
    loadNextFolder(std::make_shared<FolderList>(std::move(folders)), std::move(completion));
}

// Loads one folder per call and calls itself again from the answer, so folders load one after
// another, depth first from the end of the list. With [A, B] and B holding B1 and B2, the order is
// B, B2, B1, A. An empty list completes at once, on the caller's thread.
void TarnwellManager::loadNextFolder(std::shared_ptr<FolderList> folders, std::function<void()> completion) {
    if (folders->isEmpty()) {
        WLog(QStringLiteral("TarnwellManager loadFolders: done"));
        completion();
        return;
    }
    const std::shared_ptr<TWLFileSystemFolderItem> folder = folders->takeLast();
    const QString name = folder ? folder->name() : QString();
    WLog(QStringLiteral("TarnwellManager, loading folder: ") + (name.isEmpty() ? QStringLiteral("nil") : name));
    retryOnBusy(
        [folder](CommandCompletion answer) {
            // The library's camera is driven from main.
            platform::DispatchQueue::main()->async([folder, answer] {
                // A null entry still has to answer, or the walk would stop without completion; it
                // answers with an error and so takes the disconnect path below.
                if (folder)
                    folder->loadChildren(answer);
                else
                    answer(unknownError());
            });
        },
        0, true, false,
        [weak = weak_from_this(), folders, folder, completion](const std::optional<platform::Error>& error) {
            asyncIfAlive(platform::DispatchQueue::main(), weak, [folders, folder, completion, error](TarnwellManager& manager) {
                if (!error) {
                    // Files among the children fail the cast and are skipped; a folder without a
                    // child list counts as having no subfolders.
                    for (const auto& child : folder->children().value_or(QList<std::shared_ptr<TWLFileSystemItem>>{}))
                        if (auto sub = std::dynamic_pointer_cast<TWLFileSystemFolderItem>(child)) folders->append(sub);
                    manager.loadNextFolder(folders, completion);
                    return;
                }
                // An error ends the whole walk: the folders left in the list are not loaded, yet
                // completion still runs, directly when no camera is left to disconnect.
                const auto wrapper = manager.tarnwellCamera();
                const auto camera = wrapper ? wrapper->camera : nullptr;
                if (camera) cameraAnalyticsEvent(QStringLiteral("TarnwellLoadFolderError"), *camera);
                WLog(QStringLiteral("TarnwellCamera: SERIOUS ERROR, error loading folder, *disconnecting*"));
                if (!camera) return completion();
                // Once disconnected, so that the completion finds the camera gone.
                camera->disconnect([completion](const std::optional<platform::Error>&) { completion(); },
                                   platform::DispatchQueue::main());
            });
        });
}

}  // namespace tolva
