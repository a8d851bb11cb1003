/*
 * Chooses the text for a key and fills its placeholders. localizedString() takes the operator's
 * text only if isValidStringCustomization() finds the same arguments in it as in the key. That
 * check and formatLocalized() both rest on specifiers(), so what was validated is also what gets
 * filled.
 */
#include "session/LocalizedStrings.h"

#include "model/DeviceSettingsGlobal.h"
#include "session/Current.h"
#include "support/WLog.h"

#include <QCoreApplication>
#include <algorithm>
#include <vector>

namespace tolva {

namespace {
// One placeholder found in a text. `start` and `length` cover all of it, including flags, width
// and precision, while `conversion` leaves those out: "%5.2f" and "%f" both have "f".
struct Specifier {
    qsizetype start = 0;
    qsizetype length = 0;
    int argument = 0;      // 1-based; 0 for "%%"
    QString conversion;    // length modifier and conversion character
};

bool isDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

qsizetype skipDigits(const QString& text, qsizetype i) {
    while (i < text.size() && isDigit(text[i])) ++i;
    return i;
}

// The specifier starting at text[start] == '%', if one does.
std::optional<Specifier> parseAt(const QString& text, qsizetype start, int& nextSequential) {
    const qsizetype n = text.size();
    qsizetype i = start + 1;
    if (i < n && text[i] == QLatin1Char('%')) return Specifier{start, 2, 0, {}};

    int argument = 0;
    const qsizetype digitsEnd = skipDigits(text, i);
    // Digits are an argument number only when "$" follows. In "%5d" `i` stays on the 5, which is
    // then read as the width.
    if (digitsEnd > i && digitsEnd < n && text[digitsEnd] == QLatin1Char('$')) {
        bool ok = false;
        argument = text.mid(i, digitsEnd - i).toInt(&ok);
        if (!ok || argument < 1) return std::nullopt;
        i = digitsEnd + 1;
    }
    while (i < n && QStringLiteral("-+ #0'").contains(text[i])) ++i;
    if (i < n && text[i] == QLatin1Char('*')) ++i;
    else i = skipDigits(text, i);
    if (i < n && text[i] == QLatin1Char('.')) {
        ++i;
        if (i < n && text[i] == QLatin1Char('*')) ++i;
        else i = skipDigits(text, i);
    }
    QString conversion;
    // Two-letter modifiers come before their one-letter forms. If "l" were tried first, "%lld"
    // would stop at the second "l", which is no conversion character, and be rejected.
    for (const char* modifier : {"hh", "ll", "h", "l", "q", "L", "z", "t", "j"}) {
        const QLatin1String m(modifier);
        if (QStringView(text).mid(i).startsWith(m)) {
            conversion = m;
            i += m.size();
            break;
        }
    }
    if (i >= n || !QStringLiteral("@dDiuUxXoOfFeEgGaAcCsSp").contains(text[i])) return std::nullopt;
    conversion += text[i];
    ++i;
    // Only an unnumbered specifier that parsed completely takes the next number. "%2$@ %@"
    // therefore gives arguments 2 and 1, and a rejected "%" uses up none.
    if (argument == 0) argument = nextSequential++;
    return Specifier{start, i - start, argument, conversion};
}

std::vector<Specifier> specifiers(const QString& text) {
    std::vector<Specifier> out;
    int nextSequential = 1;
    for (qsizetype i = 0; i < text.size();) {
        if (text[i] != QLatin1Char('%')) {
            ++i;
            continue;
        }
        if (const std::optional<Specifier> s = parseAt(text, i, nextSequential)) {
            out.push_back(*s);
            // Jumping over the whole specifier keeps "%%d" a percent sign followed by "d";
            // stepping by one would find a false "%d" inside it.
            i += s->length;
        } else {
            ++i;
        }
    }
    return out;
}
}  // namespace

QString defaultLocalizedString(const QString& key) {
    // The UTF-8 bytes are a temporary that lives until translate() returns, so the pointer stays
    // valid for the call.
    return QCoreApplication::translate("Localizable", key.toUtf8().constData());
}

QString localizedString(const QString& key) {
    const QString defaultText = defaultLocalizedString(key);
    const std::optional<DeviceSettingsGlobal> global = Current::deviceSettingsGlobal();
    if (!global || global->strings.isEmpty()) return defaultText;
    const auto it = global->strings.constFind(key);
    if (it == global->strings.cend()) return defaultText;
    const QString& custom = *it;
    // A customisation that merely repeats the key or the default is no customisation. For a
    // repeated key the translated text is still shown, not the English one.
    if (custom == key || custom == defaultText) return defaultText;
    if (isValidStringCustomization(key, custom)) return custom;
    WLog(QStringLiteral("WARNING: bad string customization - ") + key + QStringLiteral(" -> ") + custom);
    return defaultText;
}

QStringList formatPlaceholders(const QString& text) {
    QStringList out;
    for (const Specifier& s : specifiers(text))
        if (s.argument > 0) out.append(QString::number(s.argument) + QLatin1Char('$') + s.conversion);
    return out;
}

bool isValidStringCustomization(const QString& key, const QString& customization) {
    QStringList a = formatPlaceholders(key);
    QStringList b = formatPlaceholders(customization);
    // Sorting lets a text reorder numbered arguments: "%1$@ of %2$d" accepts "%2$d: %1$@". It
    // rejects "%d %@" for "%@ %d", because argument 1 changes its conversion, and also a text
    // using an argument twice where the key does once.
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return a == b;
}

QString formatLocalized(const QString& format, const QStringList& arguments) {
    QString out;
    qsizetype copied = 0;
    for (const Specifier& s : specifiers(format)) {
        // Positions refer to `format`, never to `out`, so a "%" inside an argument is not
        // expanded. With arguments "5" and "3", "%2$@ of %1$@" becomes "3 of 5".
        out += QStringView(format).mid(copied, s.start - copied);
        if (s.argument == 0) out += QLatin1Char('%');
        else if (s.argument <= arguments.size()) out += arguments[s.argument - 1];
        else out += QStringView(format).mid(s.start, s.length);
        copied = s.start + s.length;
    }
    out += QStringView(format).mid(copied);
    return out;
}

}  // namespace tolva
