/*
 * Edits addresses on a copy and falls back to the given address when it or the edited copy is
 * invalid, except for the filename helper, which rebuilds the address from text.
 */
#include "support/UrlHelpers.h"

namespace tolva {

QUrl replacingHost(const QUrl& url, const std::optional<QString>& host) {
    if (!url.isValid()) return url;
    QUrl out = url;
    out.setHost(host.value_or(QString()));
    return out.isValid() ? out : url;
}

QUrl removingQuery(const QUrl& url) {
    if (!url.isValid()) return url;
    QUrl out = url;
    out.setQuery(QString());
    return out.isValid() ? out : url;
}

QUrl appendingToFilename(const QUrl& url, const QString& suffix) {
    const QString name = url.fileName(QUrl::FullyEncoded);
    // Splits at the last dot, so "a.tar.gz" with "print" gives "a.tar-print.gz"; a leading dot
    // does not start an extension.
    const qsizetype dot = name.lastIndexOf('.');
    const bool hasExtension = dot > 0 && dot < name.size() - 1;
    const QString extension = hasExtension ? name.mid(dot + 1) : QString();
    const QString base = hasExtension ? name.left(dot) : name;
    const QString directory = url.adjusted(QUrl::RemoveFilename).toString(QUrl::FullyEncoded);
    return QUrl(directory + base + "-" + suffix + "." + extension);
}

}  // namespace tolva
