#pragma once
// Once per process, looks through the program's plug-in folder
// ("PrivateFrameworks" beside the executable) for "*.framework" folders
// whose "Info.json" carries "TWLCorePluginInfo" with a display name and an
// entry-point class name. No code is loaded: the class is looked up among
// the entry points that linked code registered by name, created, and handed
// a registration object.

#include "TarnwellCore/Core/TWLCorePluginEntryPoint.h"

#include <QHash>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>

namespace TarnwellCore {

class TWLCameraDiscovery;
class TWLCameraManualDiscoveryInternal;

class PluginLoader {
public:
    using Factory = std::function<std::unique_ptr<TWLCorePluginEntryPoint>()>;

    struct PluginInfo {
        QString bundleId;
        QString displayName;
        QString entryPointClassName;
        bool operator==(const PluginInfo&) const = default;
    };

    static PluginLoader& shared();
    // A loader of its own over another folder (tests).
    explicit PluginLoader(QString folder = {});

    // Entry-point classes that linked code offers, by class name.
    static void registerEntryPointClass(const QString& className, Factory factory);

    // Loads the first time; later calls do nothing. Main thread.
    void loadPlugins(const std::shared_ptr<TWLCameraDiscovery>& discovery,
                     const std::shared_ptr<TWLCameraManualDiscoveryInternal>& manualDiscovery);
    bool hasLoadedPlugins() const { return hasLoadedPlugins_; }
    QList<PluginInfo> registeredPluginInfos() const { return order_; }

    static QString defaultFolder();

private:
    QString folder_;
    bool hasLoadedPlugins_ = false;
    QList<PluginInfo> order_;
    std::vector<std::unique_ptr<TWLCorePluginEntryPoint>> registeredPlugins_;
};

// The registration object handed to plug-ins.
class PluginInteropShim : public TWLCorePluginRegistration {
public:
    PluginInteropShim(std::shared_ptr<TWLCameraDiscovery> discovery,
                      std::shared_ptr<TWLCameraManualDiscoveryInternal> manualDiscovery)
        : discovery_(std::move(discovery)), manualDiscovery_(std::move(manualDiscovery)) {}
    void registerDiscoveryProvider(const std::shared_ptr<TWLCoreCameraDiscoveryProvider>& provider) override;
    void registerManualDiscoveryProvider(const std::shared_ptr<TWLCoreCameraManualDiscoveryProvider>& provider) override;

private:
    std::shared_ptr<TWLCameraDiscovery> discovery_;
    std::shared_ptr<TWLCameraManualDiscoveryInternal> manualDiscovery_;
};

}  // namespace TarnwellCore
