/*
 * Matches plug-in folders on disk with factories that linked code has registered by class name,
 * then lets each created plug-in register its discovery providers. The factory table is shared by
 * all loaders and guarded by a mutex, while a loader's own state has no lock and loading is bound
 * to the main thread. Factories must be registered before loading, because a loader makes a single
 * pass.
 */
#include "TarnwellCore/Plug-Ins/PluginLoader.h"

#include "TarnwellCore/Core/TWLCameraManualDiscoveryInternal.h"
#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/Discovery/TWLCameraDiscovery.h"
#include "platform/foundation/AssertOn.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace TarnwellCore {

namespace {

// An info file larger than this is not a plug-in's.
constexpr qint64 kMaxInfoFile = 64 * 1024;

struct Registry {
    std::mutex lock;
    QHash<QString, PluginLoader::Factory> classes;
};

// Built on first use, so registrations made during static initialisation find a ready table
// whatever the order of the source files.
Registry& registry() {
    static Registry r;
    return r;
}

std::optional<PluginLoader::PluginInfo> readInfo(const QString& bundlePath) {
    QFile file(QDir(bundlePath).filePath(QStringLiteral("Info.json")));
    // The size is checked before reading, so an oversized file is never brought into memory.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxInfoFile) return std::nullopt;
    // Malformed JSON yields an empty object, which then fails the isObject() check below.
    const QJsonObject info = QJsonDocument::fromJson(file.readAll()).object();
    const QJsonValue plugin = info.value(QLatin1String("TWLCorePluginInfo"));
    if (!plugin.isObject()) return std::nullopt;
    const QJsonValue name = plugin.toObject().value(QLatin1String("TWLCorePluginDisplayName"));
    const QJsonValue entry = plugin.toObject().value(QLatin1String("TWLCorePluginEntryPointClassName"));
    const QJsonValue bundleId = info.value(QLatin1String("CFBundleIdentifier"));
    if (!name.isString() || !entry.isString() || !bundleId.isString() || bundleId.toString().isEmpty()) return std::nullopt;
    return PluginLoader::PluginInfo{bundleId.toString(), name.toString(), entry.toString()};
}

}  // namespace

PluginLoader& PluginLoader::shared() {
    static PluginLoader loader;
    return loader;
}

PluginLoader::PluginLoader(QString folder) : folder_(std::move(folder)) {}

QString PluginLoader::defaultFolder() {
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("PrivateFrameworks"));
}

void PluginLoader::registerEntryPointClass(const QString& className, Factory factory) {
    std::lock_guard guard(registry().lock);
    // A second registration under the same name replaces the first; an empty factory withdraws the
    // name.
    if (factory)
        registry().classes.insert(className, std::move(factory));
    else
        registry().classes.remove(className);
}

void PluginLoader::loadPlugins(const std::shared_ptr<TWLCameraDiscovery>& discovery,
                               const std::shared_ptr<TWLCameraManualDiscoveryInternal>& manualDiscovery) {
    platform::assertOnMain();
    if (hasLoadedPlugins_) return;
    // Set before the work, so a nested call returns at once and a pass that finds nothing is not
    // repeated.
    hasLoadedPlugins_ = true;
    // Lives until this function returns; a plug-in must not keep a reference to it.
    PluginInteropShim shim(discovery, manualDiscovery);
    const QDir folder(folder_.isEmpty() ? defaultFolder() : folder_);
    // Listing order of the folder, hidden entries too.
    const QFileInfoList entries = folder.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo& entry : entries) {
        if (entry.suffix().compare(QLatin1String("framework"), Qt::CaseInsensitive) != 0 || !entry.isDir()) continue;
        const auto info = readInfo(entry.filePath());
        if (!info) continue;
        Factory factory;
        {
            // The factory is copied under the lock and called outside it: the mutex is not
            // recursive, so a factory that registers another class would otherwise deadlock. An
            // unknown name gives an empty function.
            std::lock_guard guard(registry().lock);
            factory = registry().classes.value(info->entryPointClassName);
        }
        if (!factory) continue;
        auto plugin = factory();
        if (!plugin) continue;
        plugin->registerPlugin(shim);
        // The loader owns the plug-in from here on, keeping it alive after registration.
        registeredPlugins_.push_back(std::move(plugin));
        order_.append(*info);
        TWL_LOG_INFO(QStringLiteral("Registered plugin %1 (%2)").arg(info->displayName, info->bundleId));
    }
}

void PluginInteropShim::registerDiscoveryProvider(const std::shared_ptr<TWLCoreCameraDiscoveryProvider>& provider) {
    // Without a discovery object the provider is dropped silently.
    if (discovery_) discovery_->registerCameraDiscoveryProvider(provider);
}

void PluginInteropShim::registerManualDiscoveryProvider(
    const std::shared_ptr<TWLCoreCameraManualDiscoveryProvider>& provider) {
    if (manualDiscovery_) manualDiscovery_->registerProvider(provider);
}

}  // namespace TarnwellCore
