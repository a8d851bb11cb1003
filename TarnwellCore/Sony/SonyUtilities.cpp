/*
 * Turns Sony body codes into the names printed on the cameras. The optional overload unwraps its
 * argument and hands it to the text overload, which swaps the prefix for an alpha and then
 * rewrites the ending. Names without a known prefix come back unchanged.
 */
#include "TarnwellCore/Sony/SonyUtilities.h"

namespace TarnwellCore {

QString SonyUtilities::tidySonyModelName(const std::optional<QString>& name) {
    return name ? tidySonyModelName(*name) : QString();
}

QString SonyUtilities::tidySonyModelName(const QString& input) {
    static const QString alpha = QStringLiteral("\u03B1");
    // "A7S" has no ILCE- or ILCA- prefix, so it is mapped here and leaves at the next check.
    QString name = input == QLatin1String("A7S") ? alpha + QStringLiteral("7S") : input;
    if (!name.startsWith(QLatin1String("ILCE-")) && !name.startsWith(QLatin1String("ILCA-"))) return name;
    name = alpha + name.mid(5);
    // The "/B" must go before the generation is looked for: "ILCE-7M2/B" becomes "α7M2", then "α7
    // II".
    if (name.endsWith(QLatin1String("/B"))) name.chop(2);
    static const std::pair<const char*, const char*> generations[] = {
        {"M2", " II"}, {"M3", " III"}, {"M4", " IV"}, {"M5", " V"}, {"M6", " VI"}, {"M7", " VII"}, {"M8", " VIII"}};
    // At most one entry applies, since a replaced name ends in a numeral and no longer matches.
    for (const auto& [suffix, numeral] : generations)
        if (name.endsWith(QLatin1String(suffix))) {
            name.chop(2);
            name += QLatin1String(numeral);
        }
    return name;
}

}  // namespace TarnwellCore
