/*
 * Loads the customisable text keys from a program resource and sorts them by their default texts.
 * shared() does this once and keeps the result; keysSortedByDefaultText does the splitting and
 * sorting and can be used on any content.
 */
#include "services/StringsHolder.h"

#include "services/AppValues.h"
#include "session/LocalizedStrings.h"

#include <QFile>
#include <QStringDecoder>
#include <QtGlobal>
#include <algorithm>
#include <utility>
#include <vector>

namespace tolva {

StringsHolder& StringsHolder::shared() {
    static StringsHolder* holder = [] {
        // Must come before the open, which reads from the program's resources.
        ensureProgramResources();
        QFile file(QStringLiteral(":/strings.txt"));
        if (!file.open(QIODevice::ReadOnly)) qFatal("StringsHolder: the strings resource is missing");
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString content = decoder(file.readAll());
        if (decoder.hasError()) qFatal("StringsHolder: the strings resource is not UTF-8");
        auto* h = new StringsHolder;
        h->strings = keysSortedByDefaultText(content);
        return h;
    }();
    return *holder;
}

QStringList StringsHolder::keysSortedByDefaultText(const QString& content) {
    std::vector<std::pair<QString, QString>> pairs;
    // Only a lone line feed ends a line: "\r\n" is one character that is not one.
    qsizetype lineStart = 0;
    const auto addLine = [&](qsizetype end) {
        if (end > lineStart) {
            const QString key = content.mid(lineStart, end - lineStart);
            // Composed and decomposed forms of an accented letter become the same text here, so
            // they sort alike.
            pairs.emplace_back(key, defaultLocalizedString(key).normalized(QString::NormalizationForm_C));
        }
        lineStart = end + 1;
    };
    for (qsizetype i = 0; i < content.size(); ++i)
        if (content[i] == QLatin1Char('\n') && (i == 0 || content[i - 1] != QLatin1Char('\r'))) addLine(i);
    // The last line may have no line feed: "b\n\na" gives "b", drops the empty line, and takes "a"
    // here.
    addLine(content.size());
    // Compares by code unit and not by language rules, so "Z" comes before "a".
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    QStringList keys;
    for (auto& [key, text] : pairs) keys.append(std::move(key));
    return keys;
}

}  // namespace tolva
