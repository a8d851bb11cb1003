/*
 * Stores actions as JSON files in an archive folder and their payloads in a data folder, tied
 * together by the action's uuid, and loads them back in batches through a delegate. Storing,
 * removing and loading run on one serial queue, so they take effect in the order they were asked
 * for; payloads are saved and read on the caller's thread. The index of archive names is updated
 * after the disk has changed. Once a delegate is set, archives that cannot be read or rebuilt are
 * moved to a quarantine folder, so they do not come up in later batches.
 */
#include "Actions/Core/ActionSerializer.h"

#include "Actions/Core/ActionKeyStruct.h"
#include "Actions/Core/ArchiveIndex.h"
#include "platform/foundation/AssertOn.h"
#include "platform/foundation/Folders.h"
#include "platform/foundation/ProcessEnd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <mutex>
#include <QSet>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <dirent.h>
#include <sys/stat.h>
#include <time.h>
#include <exception>
#include <limits>

namespace Actions {

namespace {
// Atomic because it is set on a caller's thread and read on the serializer queue.
std::atomic<char16_t> terminator{0};  // 0: none

QString urlText(const QString& path) { return QUrl::fromLocalFile(path).toString(); }

bool isDotEntry(const char* name) { return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)); }

// The entry names of a folder, or absent when it cannot be listed.
std::optional<QStringList> listNames(const QString& dir) {
    DIR* d = ::opendir(QFile::encodeName(dir).constData());
    if (!d) return std::nullopt;
    QStringList names;
    while (dirent* e = ::readdir(d)) {
        if (!isDotEntry(e->d_name)) names.append(QFile::decodeName(e->d_name));
    }
    ::closedir(d);
    return names;
}

// When this process started (the library is loaded with it), read from the
// coarse clock that stamps file times: a file written after this moment is
// never stamped earlier, as it can be against the precise clock.
const timespec processStart = [] {
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &t);
    return t;
}();

bool before(const timespec& a, const timespec& b) { return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec); }

// A file system that keeps whole seconds (or two, as FAT) stamps a file
// written just after the start with the start's second rounded down: such
// times are compared with the start rounded down to two seconds.
bool stampedBefore(const timespec& stamp, const timespec& start) {
    if (stamp.tv_nsec != 0) return before(stamp, start);
    // With a start at second 101, the limit is 101 - 1 = 100: a stamp of 100 counts as possibly
    // ours and the file is kept, while 99 is older.
    return stamp.tv_sec < start.tv_sec - start.tv_sec % 2;
}

// A plain file last written and renamed before this process started.
bool fileOlderThanProcess(const QString& path) {
    struct stat st {};
    // A file that cannot be examined, or is a link or folder, counts as not old and is therefore
    // kept.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // A file moved into place can carry an old write time, so the change time has to be old as
    // well.
    return stampedBefore(st.st_mtim, processStart) && stampedBefore(st.st_ctim, processStart);
}

QSet<QString> fileNames(const QStringList& paths) {
    QSet<QString> out;
    for (const auto& p : paths) out.insert(QFileInfo(p).fileName());
    return out;
}

bool writeAtomically(const QString& path, const QByteArray& bytes) {
    // QSaveFile writes to a temporary file and renames it on commit(), so a reader meets the old
    // content or the whole new one, and a failed write leaves the old file as it was.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    if (f.write(bytes) != bytes.size()) {
        f.cancelWriting();
        return false;
    }
    return f.commit();
}

QString uuidTextFromName(const QString& name) {
    const auto t = ActionSerializer::prefixTerminator();
    if (!t) return name;
    // The cut is at the first terminator. With '_' as terminator, "img_" plus the uuid gives the
    // uuid, but "a_b_" plus the uuid leaves "b_" in front, which parseUuid() refuses. So a prefix
    // must end with the terminator and hold it nowhere else.
    const int at = name.indexOf(*t);
    return at < 0 ? name : name.mid(at + 1);
}

std::optional<QUuid> parseUuid(const QString& text) {
    // 36 characters is the hyphenated form without braces. QUuid answers bad text with a null
    // uuid, so null is refused too.
    if (text.size() != 36) return std::nullopt;
    const QUuid u = QUuid::fromString(text);
    if (u.isNull()) return std::nullopt;
    return u;
}

QString makeFolder(const QString& path) {
    QDir().mkpath(path);  // errors surface later as failed writes
    return path;
}

const QString noDelegateLine = QStringLiteral("ActionSerializer: no delegate, or could not read contents or deserialize key");
}  // namespace

// Kept for the process; it ends at its end, its queued writes drained.
std::shared_ptr<ActionSerializer> ActionSerializer::shared() {
    static std::mutex mutex;
    static std::shared_ptr<ActionSerializer> instance;
    std::lock_guard lock(mutex);
    if (!instance) {
        instance = std::make_shared<ActionSerializer>(platform::Folders::applicationSupport());
        platform::atProcessEnd([] {
            // Declared before the lock, so it is destroyed after it: the mutex is already free
            // when the last reference goes and the serializer ends.
            std::shared_ptr<ActionSerializer> ended;
            std::lock_guard lock(mutex);
            ended.swap(instance);
        });
    }
    return instance;
}

ActionSerializer::ActionSerializer(const QString& baseFolder)
    : queue_(platform::DispatchQueue::serial(QStringLiteral("com.vorlap.actions.serializer"))) {
    if (baseFolder.isEmpty() || !QDir().mkpath(baseFolder)) qFatal("Can't get folders where I expect");
    const QString actions = QDir(baseFolder).absoluteFilePath(QStringLiteral("actions"));
    dataDir_ = makeFolder(actions + QStringLiteral("/data"));
    archiveDir_ = makeFolder(actions + QStringLiteral("/archive"));
    quarantineDir_ = actions + QStringLiteral("/quarantine");
    index_ = std::make_unique<ArchiveIndex>(archiveDir_);
    removeUnclaimedData();
}

void ActionSerializer::removeUnclaimedData() {
    // A payload is written before its action is stored; a process that died
    // in between left it behind. Files of this process are never touched.
    const auto archives = index_->names();
    const auto datas = listNames(dataDir_);
    // Without the archive names every payload would look unclaimed, so a failed listing removes
    // nothing.
    if (!archives || !datas) return;
    QSet<QString> claimed;
    for (const auto& name : *archives) claimed.insert(name.right(36));  // the uuid text ends the name
    for (const auto& name : *datas) {
        const QString path = dataDir_ + QLatin1Char('/') + name;
        if (claimed.contains(name) || !fileOlderThanProcess(path)) continue;
        if (QFile::remove(path)) Action::log(QStringLiteral("ActionSerializer removed unclaimed data file ") + urlText(path));
    }
}

ActionSerializer::~ActionSerializer() = default;

std::optional<QChar> ActionSerializer::prefixTerminator() {
    const char16_t c = terminator.load();
    if (c == 0) return std::nullopt;
    return QChar(c);
}

// When names carry prefixes, set this before the delegate: once a delegate is present, loadBatch()
// quarantines a file whose uuid it cannot cut out of the name.
void ActionSerializer::setPrefixTerminator(std::optional<QChar> t) { terminator.store(t ? t->unicode() : 0); }

std::shared_ptr<ActionDeserializer> ActionSerializer::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_;
}

void ActionSerializer::setDelegate(std::shared_ptr<ActionDeserializer> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

// Built from the action's present prefix, so an action must keep the prefix it was stored under,
// or removeFromDisk() looks for another file.
QString ActionSerializer::archiveName(const Action& action) {
    return action.filenamePrefix().value_or(QString()) + action.uuidString();
}

QString ActionSerializer::archiveURL(const Action& action) const { return archiveDir_ + QLatin1Char('/') + archiveName(action); }

QString ActionSerializer::dataURL(const Action& action) const {
    return dataDir_ + QLatin1Char('/') + action.uuidString();
}

// Returns the bare file name, not a path, and only after the whole payload is in place.
std::optional<QString> ActionSerializer::saveActionData(const QByteArray& data, const QUuid& uuid) {
    const QString name = uuidText(uuid);
    if (!writeAtomically(dataDir_ + QLatin1Char('/') + name, data)) return std::nullopt;
    return name;
}

std::optional<QString> ActionSerializer::copyExistingAsActionData(const QString& path, const QUuid& uuid) {
    const QString name = uuidText(uuid);
    const QString target = dataDir_ + QLatin1Char('/') + name;
    // QFile::copy() does not overwrite, so a payload already at its place would otherwise be
    // reported as a failure.
    if (QFileInfo(path).absoluteFilePath() == QFileInfo(target).absoluteFilePath()) return name;
    if (!QFile::copy(path, target)) return std::nullopt;
    return name;
}

std::optional<QByteArray> ActionSerializer::actionData(const Action& action) const {
    QFile f(dataURL(action));
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    return f.readAll();
}

std::optional<QString> ActionSerializer::actionDataURL(const Action& action) const {
    const QString path = dataURL(action);
    if (!QFileInfo::exists(path)) return std::nullopt;
    return path;
}

int ActionSerializer::countOfActionsOnDisk() const {
    const auto n = index_->count();
    // Zero also stands for a count that could not be had, so it does not prove that the folder is
    // empty.
    if (!n) return 0;
    Action::log(QStringLiteral("ActionSerializer countOfActionsOnDisk() returning %1").arg(*n));
    return *n;
}

ActionPtr ActionSerializer::deserializeAction(const QByteArray& data, const QUuid& uuid) const {
    const auto del = delegate();
    const auto key = ActionKeyStruct::fromJson(QJsonDocument::fromJson(data).object());
    if (!del || !key) {
        Action::log(noDelegateLine);
        return nullptr;
    }
    return del->deserialize(key->type, data, uuid);
}

void ActionSerializer::serializeAction(const ActionPtr& action, bool writeToDisk,
                                       std::function<void(std::optional<QByteArray>)> completionBlock) {
    // The captured reference keeps the serializer alive until the block has run. For a serializer
    // not owned by a shared_ptr it is null, where shared_from_this() would throw; the owner must
    // then outlive the block.
    queue_->async([this, keep = weak_from_this().lock(), action, writeToDisk, completionBlock = std::move(completionBlock)] {
        auto done = [&](std::optional<QByteArray> bytes) {
            if (completionBlock) completionBlock(std::move(bytes));
        };
        QJsonValue value;
        try {
            value = action->encode();
        } catch (const std::exception&) {
            // An encoder that throws takes the same failure path as one that returns something
            // other than an object.
            value = QJsonValue(QJsonValue::Undefined);
        }
        if (!value.isObject()) {
            Action::log(QStringLiteral("ActionSerializer ERROR: could not JSONEncode"));
            return done(std::nullopt);
        }
        const QByteArray json = QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
        if (writeToDisk) {
            const QString path = archiveURL(*action);
            if (!writeAtomically(path, json)) {
                Action::log(QStringLiteral("ActionSerializer ERROR: could not write to disk at ") + urlText(path));
                // The JSON is withheld too, so with writeToDisk a caller that gets bytes knows the
                // action is stored.
                return done(std::nullopt);
            }
            index_->added(archiveName(*action));
        }
        done(json);
    });
}

void ActionSerializer::removeFromDisk(const ActionPtr& action, std::function<void()> completionBlock) {
    // Being queued, a removal asked for after serializeAction() cannot overtake that write and
    // leave the file behind. A missing payload is no error, as not every action has one.
    queue_->async([this, keep = weak_from_this().lock(), action, completionBlock = std::move(completionBlock)] {
        QFile::remove(dataURL(*action));
        if (QFile::remove(archiveURL(*action))) index_->removed(archiveName(*action));
        if (completionBlock) completionBlock();
    });
}

void ActionSerializer::destroyAllActionDataOnDisk(std::function<void()> completionBlock) {
    queue_->async([this, keep = weak_from_this().lock(), completionBlock = std::move(completionBlock)] {
        Action::log(QStringLiteral("WARNING WARNING WARNING *** ActionSerializer deleting ALL data *** WARNING WARNING WARNING"));
        const auto archives = listNames(archiveDir_);
        // Both folders are listed before the first deletion, so if either cannot be read nothing
        // is deleted. The completion runs in that case as well.
        const auto datas = archives ? listNames(dataDir_) : std::nullopt;
        if (archives && datas) {
            for (const auto& n : *archives) QFile::remove(archiveDir_ + QLatin1Char('/') + n);
            for (const auto& n : *datas) QFile::remove(dataDir_ + QLatin1Char('/') + n);
            // Quarantined files hold the same guest data.
            QDir(quarantineDir_).removeRecursively();
            index_->reload();
        }
        if (completionBlock) completionBlock();
    });
}

void ActionSerializer::deserializeActionsFromDisk(std::optional<int> max, const QStringList& excludingURLs,
                                                  const QStringList& lowPriorityURLs,
                                                  std::function<void(std::vector<Entry>)> completionBlock) {
    queue_->async([this, keep = weak_from_this().lock(), max, excludingURLs, lowPriorityURLs, completionBlock = std::move(completionBlock)] {
        auto batch = loadBatch(max, excludingURLs, lowPriorityURLs);
        if (completionBlock) completionBlock(std::move(batch));
    });
}

std::vector<ActionSerializer::Entry> ActionSerializer::loadBatch(std::optional<int> max, const QStringList& excludingURLs,
                                                                 const QStringList& lowPriorityURLs) {
    platform::assertOn(queue_);
    // Only file names are compared, so the folder part of the given paths does not matter.
    const QSet<QString> excluded = fileNames(excludingURLs);
    QSet<QString> lowPri = fileNames(lowPriorityURLs);
    const auto selection = index_->select(excluded, lowPri);
    if (!selection) {
        Action::log(QStringLiteral("ActionSerializer ERROR: could not read contents of actionArchiveURL directory"));
        return {};
    }
    Action::log(QStringLiteral("ActionSerializer deserializeActionsFromDisk() - %1 actionArchives, after exclusions = %2")
                    .arg(selection->listed)
                    .arg(selection->afterExclusions));
    if (selection->afterExclusions == 0) return {};
    // Low priority files wait while others are left. With 3 files after exclusions and 1 of low
    // priority, 1 < 3 holds and only the other 2 are candidates; with all 3 of low priority, 3 < 3
    // fails and none is held back.
    if (selection->lowPriority > 0 && selection->lowPriority < selection->afterExclusions) {
        Action::log(QStringLiteral("ActionSerializer deserializeActionsFromDisk: ignoring %1 low-pri urls").arg(selection->lowPriority));
    } else {
        lowPri.clear();  // every remaining file is low priority: all are candidates
    }
    const auto candidate = [&](const QString& n) { return !excluded.contains(n) && !lowPri.contains(n); };

    // An absent limit means no limit, and a negative one is treated as 0, which loads nothing.
    const int n = max ? std::max(*max, 0) : std::numeric_limits<int>::max();
    const auto del = delegate();
    std::vector<Entry> out;
    // A quarantined file gives its place to the next one; other failures keep it.
    int taken = 0;
    std::optional<QString> after;
    while (taken < n) {
        // The cursor is a name, not a position, so it stays usable after quarantine() has taken
        // that name out of the index.
        after = index_->next(after, candidate);
        if (!after) break;
        const QString& name = *after;
        const QString path = archiveDir_ + QLatin1Char('/') + name;
        QFile f(path);
        const bool opened = f.open(QIODevice::ReadOnly);
        const QByteArray content = opened ? f.readAll() : QByteArray();
        // readAll() gives what it got even when reading fails, so the error is checked too, before
        // close() can reset it. A half-read archive must not pass for a broken one.
        const bool readOk = opened && f.error() == QFileDevice::NoError;
        f.close();
        const auto uuid = parseUuid(uuidTextFromName(name));
        if (!readOk || !uuid) {
            Action::log(QStringLiteral("ActionSerializer ERROR: could not read contents - ") + urlText(path));
            // Before the user has set up rebuilding (and the terminator), no
            // file is judged.
            if (del) {
                quarantine(name, uuid, readOk ? QStringLiteral("no uuid in its name") : QStringLiteral("unreadable"));
                continue;
            }
            // Counting the file bounds the work without a delegate: with a limit of 3, three files
            // are opened and the batch comes back empty.
            ++taken;
            continue;
        }
        if (!del) {
            Action::log(noDelegateLine);
            ++taken;
            continue;
        }
        const auto key = ActionKeyStruct::fromJson(QJsonDocument::fromJson(content).object());
        if (!key) {
            Action::log(noDelegateLine);
            quarantine(name, uuid, QStringLiteral("no kind"));
            continue;
        }
        ActionPtr action = del->deserialize(key->type, content, *uuid);
        if (!action) {
            // Not counted as taken: with a limit of 2 and files X, Y, Z of which X cannot be
            // rebuilt, the batch is Y and Z. A delegate that returns null for a kind it does not
            // know therefore sends that file to quarantine.
            quarantine(name, uuid, QStringLiteral("not rebuilt, kind ") + description(key->type));
            continue;
        }
        ++taken;
        out.push_back(Entry{path, action, action->filenamePrefix()});
    }
    return out;
}

void ActionSerializer::quarantine(const QString& name, const std::optional<QUuid>& uuid, const QString& why) {
    platform::assertOn(queue_);
    const QString qArchive = makeFolder(quarantineDir_ + QStringLiteral("/archive"));
    const QString target = qArchive + QLatin1Char('/') + name;
    // QFile::rename() does not overwrite, so a file left there under the same name has to go
    // first.
    QFile::remove(target);
    if (!QFile::rename(archiveDir_ + QLatin1Char('/') + name, target)) {
        Action::log(QStringLiteral("ActionSerializer ERROR: could not quarantine ") + urlText(archiveDir_ + QLatin1Char('/') + name));
        // Index and payload stay untouched, so the archive is still whole and is met again by a
        // later batch.
        return;
    }
    index_->removed(name);
    QString dataNote;
    // Without a uuid the payload's name is unknown, so only the archive moves.
    if (uuid) {
        const QString data = dataDir_ + QLatin1Char('/') + uuidText(*uuid);
        if (QFileInfo::exists(data)) {
            const QString dataTarget = makeFolder(quarantineDir_ + QStringLiteral("/data")) + QLatin1Char('/') + uuidText(*uuid);
            QFile::remove(dataTarget);
            // A payload that cannot be moved does not bring the archive back; the log line just
            // says it was left.
            dataNote = QFile::rename(data, dataTarget) ? QStringLiteral(" with its data file") : QStringLiteral(", data file left");
        }
    }
    Action::log(QStringLiteral("ActionSerializer quarantined ") + urlText(target) + dataNote + QStringLiteral(" (") + why +
                QLatin1Char(')'));
}

}  // namespace Actions
