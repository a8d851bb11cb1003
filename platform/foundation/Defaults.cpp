/*
 * Keeps typed values under text keys in an INI file through QSettings, with one mutex guarding the
 * access. Setting or removing a value writes the file at once and then narrows its permissions to
 * the owner. The typed getters take no lock of their own: they fetch a variant through value(),
 * which locks, and convert the copy. The mutex is not recursive, so code already holding it must
 * use Impl::sync() and the QSettings object, not the public methods.
 */
#include "platform/foundation/Defaults.h"

#include "platform/foundation/Folders.h"

#include <QFile>
#include <QSettings>
#include <mutex>

namespace platform {

struct Defaults::Impl {
    mutable std::mutex mutex;
    std::unique_ptr<QSettings> settings;

    // Only this user reads the file; a rewrite keeps the mode it finds.
    void sync() {
        // Goes first because it may create the file, and the mode can only be set on a file that
        // exists. The caller holds the mutex.
        settings->sync();
        if (QFile::exists(settings->fileName())) QFile::setPermissions(settings->fileName(), QFile::ReadOwner | QFile::WriteOwner);
    }
};

Defaults& Defaults::standard() {
    static Defaults* d = new Defaults(Folders::config() + QStringLiteral("/defaults.ini"));
    return *d;
}

Defaults::Defaults(const QString& filePath) : d(new Impl) {
    d->settings = std::make_unique<QSettings>(filePath, QSettings::IniFormat);
    if (QFile::exists(filePath)) QFile::setPermissions(filePath, QFile::ReadOwner | QFile::WriteOwner);
}

Defaults::~Defaults() {
    std::lock_guard lock(d->mutex);
    d->sync();
}

bool Defaults::contains(const QString& key) const {
    std::lock_guard lock(d->mutex);
    return d->settings->contains(key);
}

QVariant Defaults::value(const QString& key) const {
    std::lock_guard lock(d->mutex);
    return d->settings->value(key);
}

void Defaults::setValue(const QString& key, const QVariant& value) {
    std::lock_guard lock(d->mutex);
    // An invalid variant stands for no value, so the key is removed instead of being stored empty.
    if (!value.isValid()) {
        d->settings->remove(key);
    } else {
        d->settings->setValue(key, value);
    }
    d->sync();
}

void Defaults::remove(const QString& key) {
    std::lock_guard lock(d->mutex);
    d->settings->remove(key);
    d->sync();
}

QStringList Defaults::allKeys() const {
    std::lock_guard lock(d->mutex);
    return d->settings->allKeys();
}

std::optional<QString> Defaults::string(const QString& key) const {
    const QVariant v = value(key);
    if (v.typeId() != QMetaType::QString) return std::nullopt;
    return v.toString();
}

bool Defaults::boolean(const QString& key) const {
    const QVariant v = value(key);
    // Values read back from an INI file come as text. "1", "yes" and "TRUE" give true; "no", "0"
    // and "0.5" give false, the last because it does not parse as an integer.
    if (v.typeId() == QMetaType::QString) {
        const QString s = v.toString().toLower();
        return s == QLatin1String("true") || s == QLatin1String("yes") || s.toLongLong() != 0;
    }
    return v.toBool();
}

qint64 Defaults::integer(const QString& key) const { return value(key).toLongLong(); }
double Defaults::number(const QString& key) const { return value(key).toDouble(); }

std::optional<QByteArray> Defaults::data(const QString& key) const {
    const QVariant v = value(key);
    if (v.typeId() != QMetaType::QByteArray) return std::nullopt;
    return v.toByteArray();
}

void Defaults::synchronize() {
    std::lock_guard lock(d->mutex);
    d->sync();
}

QString Defaults::filePath() const {
    std::lock_guard lock(d->mutex);
    return d->settings->fileName();
}

}  // namespace platform
