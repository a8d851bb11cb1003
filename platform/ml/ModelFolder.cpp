/*
 * Finds model files on disk, looking up the folder afresh on each call.
 */
#include "platform/ml/ModelFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace platform::ml {

QString modelFolder()
{
    const QString fromEnvironment = qEnvironmentVariable("TOLVA_MODEL_DIR");
    if (!fromEnvironment.isEmpty()) return fromEnvironment;
    // applicationDirPath() needs an application object, so without one this step is passed over.
    if (QCoreApplication::instance()) {
        const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("models"));
        if (QFileInfo(beside).isDir()) return beside;
    }
    return QStringLiteral(TOLVA_MODEL_DIR);
}

QString modelFile(const QString& name)
{
    // A directory of that name does not count as a model file.
    const QString path = QDir(modelFolder()).filePath(name);
    return QFileInfo(path).isFile() ? path : QString();
}

}  // namespace platform::ml
