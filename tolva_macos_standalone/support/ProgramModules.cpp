/*
 * Finds module files and loads each pair of file and entry name at most once per run. The outcome,
 * a function pointer or an error text, goes into a map that later calls answer from, so a failed
 * load is not tried again either.
 */
#include "support/ProgramModules.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <map>
#include <mutex>

namespace tolva {

QString programModuleFile(const QString& fileName) {
    QStringList folders;
    if (QCoreApplication::instance()) folders << QCoreApplication::applicationDirPath();
#ifdef TOLVA_MODULE_DIR
    folders << QStringLiteral(TOLVA_MODULE_DIR);
#endif
    for (const QString& folder : folders) {
        const QString path = QDir(folder).filePath(fileName);
        if (QFileInfo(path).isFile()) return path;
    }
    return {};
}

void* loadProgramModule(const QString& fileName, const char* entryName, QString* error) {
    struct Loaded {
        void* entry = nullptr;
        QString error;
    };
    static std::mutex mutex;
    static std::map<QString, Loaded> loaded;
    // Held through the load, so two threads asking at once do not load the same module twice.
    std::lock_guard lock(mutex);
    const QString key = fileName + QLatin1Char('\n') + QLatin1String(entryName);
    auto found = loaded.find(key);
    if (found == loaded.end()) {
        Loaded result;
        const QString path = programModuleFile(fileName);
        if (path.isEmpty()) {
            result.error = QStringLiteral("no module ") + fileName;
        } else {
            // The QLibrary's destructor does not unload the module, so the entry stays valid after
            // this block.
            QLibrary library(path);
            // Unresolved symbols make the load fail here instead of at a later call.
            library.setLoadHints(QLibrary::ResolveAllSymbolsHint);
            if (!library.load()) {
                result.error = library.errorString();
            } else {
                result.entry = reinterpret_cast<void*>(library.resolve(entryName));
                if (!result.entry) result.error = QStringLiteral("no entry %1 in %2").arg(QLatin1String(entryName), path);
            }
        }
        found = loaded.emplace(key, result).first;
    }
    if (error) *error = found->second.error;
    return found->second.entry;
}

}  // namespace tolva
