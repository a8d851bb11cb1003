#pragma once
#include <QString>
#include <QVariantMap>

namespace platform {

// An asynchronous failure: a domain, a code and user information.
struct Error {
    static constexpr const char* LocalizedDescriptionKey = "NSLocalizedDescription";
    static constexpr const char* UnderlyingErrorKey = "NSUnderlyingError";

    QString domain;
    int code = 0;
    QVariantMap userInfo;

    Error() = default;
    Error(QString domain, int code, QVariantMap userInfo = {})
        : domain(std::move(domain)), code(code), userInfo(std::move(userInfo)) {}
    Error(QString domain, int code, const QString& description)
        : domain(std::move(domain)), code(code), userInfo{{LocalizedDescriptionKey, description}} {}

    // The description in the user information, else a generic text.
    QString localizedDescription() const;
    bool operator==(const Error& o) const { return domain == o.domain && code == o.code; }
};

}  // namespace platform
