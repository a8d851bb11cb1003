#pragma once
// The user's defaults store: typed values under text keys, kept in a settings
// file in the user's config folder. Thread-safe.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <optional>

namespace platform {

class Defaults {
public:
    static Defaults& standard();
    // A store in its own file (tests, separate suites).
    explicit Defaults(const QString& filePath);
    ~Defaults();

    bool contains(const QString& key) const;
    QVariant value(const QString& key) const;
    void setValue(const QString& key, const QVariant& value);
    void remove(const QString& key);
    // Every key the store holds.
    QStringList allKeys() const;

    std::optional<QString> string(const QString& key) const;  // absent unless the value is text
    bool boolean(const QString& key) const;                    // false when absent
    qint64 integer(const QString& key) const;                  // 0 when absent
    double number(const QString& key) const;                   // 0 when absent
    std::optional<QByteArray> data(const QString& key) const;

    // Writes pending changes to disk.
    void synchronize();
    QString filePath() const;

    Defaults(const Defaults&) = delete;
    Defaults& operator=(const Defaults&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace platform
