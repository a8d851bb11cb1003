#pragma once
// Texts shown to guests and operators: the program's localisation of an
// English key, replaced by the operator's customisation from the account-wide
// settings when that keeps the key's conversion specifiers. Localised formats
// are filled only by formatLocalized(), never by a printf-style call.

#include <QString>
#include <QStringList>

namespace tolva {

// The text to show for `key`. Callable from any thread.
QString localizedString(const QString& key);

// The program's own text for `key` (the key itself when it has no translation).
QString defaultLocalizedString(const QString& key);

// The conversion specifiers of `text` in text order, each as
// "<argument number>$<length><conversion>" (so "%@ %2$d" gives "1$@", "2$d");
// "%%" is a literal percent sign and a "%" that starts no specifier is text.
QStringList formatPlaceholders(const QString& text);

// True when both texts consume the same arguments with the same conversions.
bool isValidStringCustomization(const QString& key, const QString& customization);

// Fills each conversion specifier of `format` with its argument's text,
// sequential or numbered ("%2$@"); "%%" gives "%". A specifier whose argument
// was not given stays as written.
QString formatLocalized(const QString& format, const QStringList& arguments);

}  // namespace tolva
