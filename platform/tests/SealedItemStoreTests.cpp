// Secret items sealed in a private folder: round trips, owner-only files,
// no plaintext on disk, and sealed files that were changed, moved or keyed
// with a key others can read are no item.
#include "platform/devices/SealedItemStore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

using platform::SealedItemStore;

namespace {

// Gives only the permission bits, or -1 when stat fails, which matches no expected mode.
int modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(SealedItemStore, RoundTripsInOwnerOnlyFilesWithoutPlaintext) {
    QTemporaryDir dir;
    const SealedItemStore store(dir.filePath(QStringLiteral("keys")));
    EXPECT_EQ(store.read("svc", "account"), std::nullopt) << "never saved";
    const QByteArray secret = R"({"uid":"u1","refreshToken":"very-secret-token"})";
    // The second value holds a zero byte and a non-text byte; its length of 9 is spelled out
    // because the zero would otherwise end the literal at once. The last shows that an empty item
    // reads back as empty data, not as a missing item.
    for (const QByteArray& data : {secret, QByteArray("\x00\xff second", 9), QByteArray()}) {
        QString error;
        ASSERT_TRUE(store.save("svc", "account", data, &error)) << error.toStdString();
        EXPECT_EQ(store.read("svc", "account"), data);
    }
    // The loop left the empty value stored, so the secret is saved again to give the plaintext
    // search below something to find.
    ASSERT_TRUE(store.save("svc", "account", secret));
    EXPECT_EQ(store.read("svc", "device"), std::nullopt) << "items are kept apart by key";
    EXPECT_EQ(store.read("other", "account"), std::nullopt) << "and by service";
    EXPECT_EQ(modeOf(store.folder()), 0700);
    const QStringList files = QDir(store.folder()).entryList(QDir::Files);
    // Repeated saves under one service and key replace the same file, so four saves still leave a
    // single item beside the key.
    EXPECT_EQ(files.size(), 2) << files.join(',').toStdString();  // the key and the item
    for (const QString& name : files) {
        const QString path = QDir(store.folder()).filePath(name);
        EXPECT_EQ(modeOf(path), 0600) << name.toStdString();
        EXPECT_FALSE(fileBytes(path).contains("very-secret-token")) << name.toStdString();
    }
    EXPECT_TRUE(store.remove("svc", "account"));
    EXPECT_EQ(store.read("svc", "account"), std::nullopt);
    EXPECT_TRUE(store.remove("svc", "account")) << "a missing item is no error";
}

TEST(SealedItemStore, ChangedMovedOrExposedItemsReadAsNone) {
    struct Case {
        const char* name;
        std::function<void(const SealedItemStore&)> damage;
    };
    // Flips the lowest bit of the last byte and keeps the length, so only a check of the content
    // can notice it. Opening with WriteOnly empties the file before the bytes go back.
    const auto flipLastByte = [](const SealedItemStore& s) {
        const QString path = s.itemPath("svc", "account");
        QByteArray bytes = fileBytes(path);
        bytes[bytes.size() - 1] = char(bytes.back() ^ 1);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    // Puts intact sealed bytes under another item's name. The target is removed first because
    // QFile::rename does not overwrite. Afterwards "account" has no file and "device" holds bytes
    // sealed for "account", so both read as none.
    const auto moveToOtherKey = [](const SealedItemStore& s) {
        const QString from = s.itemPath("svc", "account");
        const QString to = s.itemPath("svc", "device");
        ASSERT_TRUE(QFile::remove(to));
        ASSERT_TRUE(QFile::rename(from, to));
    };
    // Adds read permission for others, making the mode 0604, and leaves the key's bytes alone. The
    // refusal therefore rests on the permissions only.
    const auto exposeKey = [](const SealedItemStore& s) {
        ASSERT_TRUE(QFile::setPermissions(QDir(s.folder()).filePath("sealing.key"),
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    };
    // Cuts the item to 5 bytes, a length that must be handled as no item.
    const auto truncate = [](const SealedItemStore& s) { QFile(s.itemPath("svc", "account")).resize(5); };
    const std::vector<Case> cases = {{"changed byte", flipLastByte}, {"moved to another key", moveToOtherKey},
                                     {"key readable by others", exposeKey}, {"truncated", truncate}};
    for (const Case& c : cases) {
        QTemporaryDir dir;
        const SealedItemStore store(dir.filePath(QStringLiteral("keys")));
        ASSERT_TRUE(store.save("svc", "account", "secret one"));
        ASSERT_TRUE(store.save("svc", "device", "secret two"));
        c.damage(store);
        EXPECT_EQ(store.read("svc", "account"), std::nullopt) << c.name;
        const bool moved = std::string(c.name) == "moved to another key";
        const bool exposed = std::string(c.name) == "key readable by others";
        // The key file serves both items, so exposing it loses "device" as well, and the move
        // overwrote that item. A changed or truncated "account" must leave "device" readable.
        EXPECT_EQ(store.read("svc", "device"), (moved || exposed) ? std::nullopt : std::optional<QByteArray>("secret two")) << c.name;
    }
}

}  // namespace
