/*
 * Lists, imports, deletes and picks music tracks kept as plain files in one folder. The files
 * themselves are the record of the tracks; the device settings hold only the selection, as file
 * names or the key of the built-in track. tracks() reads the folder afresh and drops selected
 * names whose files are gone, so listing can also write settings. defaultTrack() draws at random
 * from that selection.
 */
#include "video/AudioTrackManager.h"

#include "support/DeviceIdentifiers.h"
#include "session/LocalizedStrings.h"
#include "support/WLog.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Folders.h"
#include "session/Current.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <algorithm>

namespace tolva {

namespace {

// The built-in track is copied out of the program's resources once, so that
// the movie layer can read it as a file.
QUrl installedDefaultTrack() {
    const QString path = QDir(platform::Folders::applicationSupport()).filePath(QStringLiteral("music-1.mp3"));
    if (!QFile::exists(path)) {
        QDir().mkpath(QFileInfo(path).path());
        // QFile::copy does not overwrite, and the path is returned whether or not the copy worked.
        QFile::copy(QStringLiteral(":/sounds/music-1.mp3"), path);
    }
    return QUrl::fromLocalFile(path);
}

// When the file was added to the folder: its birth time where the file
// system keeps one, else its last change.
std::optional<QDateTime> dateAdded(const QFileInfo& info) {
    // birthTime() is invalid on file systems that do not record it.
    QDateTime born = info.birthTime();
    if (born.isValid())
        return born;
    QDateTime changed = info.metadataChangeTime();
    if (changed.isValid())
        return changed;
    return std::nullopt;
}

}  // namespace

AudioTrackManager& AudioTrackManager::shared() {
    // Built on first use, which is also when the built-in track is installed.
    static AudioTrackManager instance(
        QDir(platform::Folders::applicationSupport()).filePath(QStringLiteral("audiotracks")), installedDefaultTrack());
    return instance;
}

AudioTrackManager::AudioTrackManager(QString folder, QUrl defaultTrackUrl)
    : defaultTrackUrl_(std::move(defaultTrackUrl)), folder_(std::move(folder)) {
    QDir().mkpath(folder_);
}

QList<AudioTrack> AudioTrackManager::tracks() {
    QList<AudioTrack> list;
    QDir dir(folder_);
    if (!dir.exists()) {
        WLog(QStringLiteral("AudioTrackManager tracks ERROR:"));
        WLog(QStringLiteral("The folder does not exist."));
    } else {
        const auto entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QFileInfo& e : entries) {
            const auto added = dateAdded(e);
            // Entries without a usable date cannot be sorted, and unreadable ones could not be
            // played, so both are left out of the list.
            if (!added || !e.isReadable())
                continue;
            list.append({e.fileName(), e.fileName(), e.size(), *added, false});
        }
    }
    // Newest first; files with equal dates keep the order of the directory listing.
    std::stable_sort(list.begin(), list.end(),
                     [](const AudioTrack& a, const AudioTrack& b) { return a.creationDate > b.creationDate; });
    // The selection is reduced to entries that still exist. The built-in key has no file in the
    // folder, so it is let through by name.
    if (auto settings = Current::deviceSettings()) {
        QStringList kept;
        for (const QString& entry : settings->audioTrackSelectedPathComponents) {
            const bool exists = entry == QLatin1String(defaultTrackKey) ||
                                std::any_of(list.begin(), list.end(),
                                            [&](const AudioTrack& t) { return t.lastPathComponent == entry; });
            if (exists)
                kept.append(entry);
        }
        const auto removed = settings->audioTrackSelectedPathComponents.size() - kept.size();
        // Settings are stored only when something was dropped, so an ordinary listing writes
        // nothing.
        if (removed > 0) {
            WLog(QStringLiteral("AudioTrackManager: WARNING, removing ") + QString::number(removed) +
                 QStringLiteral(" selected tracks because they don't exist in the folder anymore."));
            settings->audioTrackSelectedPathComponents = kept;
            Current::setDeviceSettings(settings);
        }
    }
    // The date lies 9999 seconds, about 2 h 47 min, ahead, so a caller that sorts by newest date
    // again still gets the built-in track first.
    const AudioTrack builtIn{localizedString(QStringLiteral("Default")), QString::fromLatin1(defaultTrackKey), 0,
                             platform::Clock::shared().currentDate().addSecs(9999), true};
    list.prepend(builtIn);
    return list;
}

std::optional<QString> AudioTrackManager::importTrack(const QUrl& from) {
    const QFileInfo source(from.toLocalFile());
    const QString ext = source.suffix();
    // The random part keeps two imports of the same file apart: "song.mp3" becomes "song-" plus
    // six characters plus ".mp3". completeBaseName() cuts only the last suffix, so "a.b.mp3" keeps
    // "a.b".
    const QString name = source.completeBaseName() + QStringLiteral("-") + randomAlphanumericString(6) +
                         (ext.isEmpty() ? QString() : QStringLiteral(".") + ext);
    const QString destination = QDir(folder_).filePath(name);
    // A failed move is reported as no track, so nothing selects a missing file.
    if (!QFile::rename(source.filePath(), destination))
        return std::nullopt;
    return name;
}

void AudioTrackManager::deleteTrack(const AudioTrack& track) {
    // An empty name would address the folder itself, and one with a slash could lead out of it.
    if (track.lastPathComponent.isEmpty() || track.lastPathComponent.contains(QLatin1Char('/')))
        return;
    QFile::remove(QDir(folder_).filePath(track.lastPathComponent));
}

std::optional<QUrl> AudioTrackManager::defaultTrack() {
    const auto settings = Current::deviceSettings();
    if (!settings || settings->audioTrackSelectedPathComponents.isEmpty())
        return std::nullopt;
    const QStringList& list = settings->audioTrackSelectedPathComponents;
    // bounded() excludes its upper limit, so three entries give index 0, 1 or 2. It needs the
    // non-empty list checked above.
    const QString entry = list.at(int(QRandomGenerator::global()->bounded(qsizetype(list.size()))));
    if (entry == QLatin1String(defaultTrackKey))
        return defaultTrackUrl_;
    // Selection entries are file names inside the folder, never paths.
    if (entry.contains(QLatin1Char('/')) || entry == QLatin1String("..") || entry == QLatin1String("."))
        return std::nullopt;
    const QString path = QDir(folder_).filePath(entry);
    // The file may have vanished since tracks() last pruned the selection.
    if (!QFile::exists(path))
        return std::nullopt;
    return QUrl::fromLocalFile(path);
}

}  // namespace tolva
