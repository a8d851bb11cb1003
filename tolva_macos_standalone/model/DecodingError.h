#pragma once
// The failure of reading a record from a keyed document: which key, and why.

#include <QString>
#include <stdexcept>

namespace tolva {

class DecodingError : public std::runtime_error {
public:
    enum class Kind { keyNotFound, valueNotFound, typeMismatch, dataCorrupted };

    DecodingError(Kind kind, QString key, const QString& detail = {});

    Kind kind() const { return kind_; }
    const QString& key() const { return key_; }
    QString description() const { return QString::fromUtf8(what()); }

private:
    Kind kind_;
    QString key_;
};

}  // namespace tolva
