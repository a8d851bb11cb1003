/*
 * Turns the action queue's unit counts into the number of pending uploads and the localized line
 * that shows it.
 */
#include "operator/UploadsPendingText.h"

#include "Actions/Core/ActionProcessor.h"
#include "Actions/Core/ActionProgress.h"
#include "session/LocalizedStrings.h"

#include <algorithm>

namespace tolva {

std::pair<qint64, QString> uploadsPendingText() {
    const auto processor = Actions::ActionProcessor::shared();
    const auto progress = processor ? processor->progress() : nullptr;
    // 12 units in total with 5 completed give 7. A completed count above the total, no processor
    // or no progress gives 0, so past the next check processor is not null.
    const qint64 pending = progress ? std::max<qint64>(0, progress->totalUnitCount() - progress->completedUnitCount()) : 0;
    if (pending == 0) return {0, localizedString(QStringLiteral("No uploads pending"))};
    QString text = localizedString(QStringLiteral("%d uploads pending")).replace(QStringLiteral("%d"), QString::number(pending));
    if (processor->paused()) text += QStringLiteral(" (") + localizedString(QStringLiteral("Paused")) + QLatin1Char(')');
    return {pending, text};
}

}  // namespace tolva
