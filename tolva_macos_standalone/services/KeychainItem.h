#pragma once
// One opaque block of bytes kept as a generic-password item of the user's
// keychain: the Secret Service through QtKeychain when its daemon runs with
// an unlocked default collection; otherwise (no daemon, no collection, a
// locked one) sealed in the program's private folder, so that no keyring
// dialog comes up over the kiosk (never a plaintext file).
// Synchronous: callable from any thread except the keychain's own queue.
// A keychain that cannot be read reads as no item.

#include <QByteArray>
#include <QString>
#include <optional>
#include <stdexcept>

namespace tolva {

class KeychainItem {
public:
    class KeychainError : public std::runtime_error {
    public:
        enum class Kind { unhandledError, unexpectedValueData, unexpectedItemData };
        KeychainError(Kind kind, int status, const QString& detail);
        Kind kind() const { return kind_; }
        // The keychain's result code (QKeychain::Error) for unhandledError.
        int status() const { return status_; }

    private:
        Kind kind_;
        int status_;
    };

    // accessibleAttr, synchronizableAttr and accessGroup have no equivalent in
    // the Secret Service and are kept only as given.
    KeychainItem(QString service, QString accessibleAttr, bool synchronizableAttr, QString key,
                 std::optional<QString> accessGroup = std::nullopt);

    // The stored bytes; none when there is no item or the keychain cannot be
    // read (no service, access refused).
    std::optional<QByteArray> readItem() const;
    // Adds the item or replaces its bytes. Throws when the keychain does not
    // store it.
    void saveItem(const QByteArray& data) const;
    // Removes the item; a missing item is no error.
    void deleteItem() const;

    const QString& service() const { return service_; }
    const QString& accessibleAttr() const { return accessibleAttr_; }
    bool synchronizableAttr() const { return synchronizableAttr_; }
    const QString& key() const { return key_; }
    void setKey(const QString& key) { key_ = key; }
    const std::optional<QString>& accessGroup() const { return accessGroup_; }

    // Whether items go to the Secret Service now (else to the sealed folder).
    static bool secretServiceAvailable();
    // The private folder items are sealed in without a Secret Service.
    static QString sealedFolder();

private:
    QString service_;
    QString accessibleAttr_;
    bool synchronizableAttr_;
    QString key_;
    std::optional<QString> accessGroup_;
};

}  // namespace tolva
