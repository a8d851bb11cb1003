#pragma once
// Secret items kept in a private folder when no keyring can hold them: each
// item is one file sealed with AES-256-GCM (the item's service and key bound
// in), under a key of its own; folder 0700, files 0600, written atomically.
// A file that does not open or authenticate reads as no item.

#include <QByteArray>
#include <QString>
#include <optional>

namespace platform {

class SealedItemStore {
public:
    explicit SealedItemStore(QString folder);

    std::optional<QByteArray> read(const QString& service, const QString& key) const;
    // Returns false (with a reason) when the item could not be written.
    bool save(const QString& service, const QString& key, const QByteArray& data, QString* error = nullptr) const;
    // A missing item is no error.
    bool remove(const QString& service, const QString& key, QString* error = nullptr) const;

    const QString& folder() const { return folder_; }
    // The file an item lives in (for tests and the log).
    QString itemPath(const QString& service, const QString& key) const;

private:
    std::optional<QByteArray> sealingKey(bool create, QString* error) const;
    QString folder_;
};

}  // namespace platform
