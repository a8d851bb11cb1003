#pragma once
// The texts an operator may customise: the keys of the program's "strings"
// resource, one per line, sorted by their built-in text.

#include <QStringList>

namespace tolva {

class StringsHolder {
public:
    // Built on first use; stops the program when the resource is missing or
    // not UTF-8.
    static StringsHolder& shared();

    // Keys of `content` (line-feed separated, blank lines dropped, nothing
    // trimmed) sorted by default text; equal texts keep their file order.
    static QStringList keysSortedByDefaultText(const QString& content);

    QStringList strings;

private:
    StringsHolder() = default;
};

}  // namespace tolva
