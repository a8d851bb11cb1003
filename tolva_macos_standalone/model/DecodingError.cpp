/*
 * Builds the readable message of a failed read, such as: data corrupted for key "hex": could not
 * decode color. Without a detail the text ends after the quoted key.
 */
#include "model/DecodingError.h"

namespace tolva {

namespace {
QString kindText(DecodingError::Kind kind) {
    switch (kind) {
    case DecodingError::Kind::keyNotFound: return QStringLiteral("key not found");
    case DecodingError::Kind::valueNotFound: return QStringLiteral("value not found");
    case DecodingError::Kind::typeMismatch: return QStringLiteral("type mismatch");
    case DecodingError::Kind::dataCorrupted: return QStringLiteral("data corrupted");
    }
    return {};
}

std::string message(DecodingError::Kind kind, const QString& key, const QString& detail) {
    QString text = kindText(kind) + QStringLiteral(" for key \"") + key + QLatin1Char('"');
    if (!detail.isEmpty()) text += QStringLiteral(": ") + detail;
    return text.toStdString();
}
}  // namespace

// The base class is initialised before the members, so message() reads the key before std::move
// empties it.
DecodingError::DecodingError(Kind kind, QString key, const QString& detail)
    : std::runtime_error(message(kind, key, detail)), kind_(kind), key_(std::move(key)) {}

}  // namespace tolva
