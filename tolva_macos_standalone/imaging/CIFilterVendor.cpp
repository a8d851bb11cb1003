/*
 * Offers the two threshold filters by name: the registry gets filterWithName as the factory for
 * both, and each matching call builds a new filter.
 */
#include "imaging/CIFilterVendor.h"

#include "imaging/SimpleThresholdFilter.h"
#include "imaging/SmoothThresholdFilter.h"

namespace tolva {

void CIFilterVendor::registerFilters() {
    const QStringList categories{QStringLiteral("AppleCamera Filters")};
    // Names listed here must match the comparisons in filterWithName, or the factory returns null
    // for them.
    for (const char* name : {"SmoothThresholdFilter", "SimpleThresholdFilter"})
        platform::FilterRegistry::registerFilter(QString::fromLatin1(name), &CIFilterVendor::filterWithName, categories);
}

std::unique_ptr<platform::Filter> CIFilterVendor::filterWithName(const QString& name) {
    if (name == QLatin1String("SmoothThresholdFilter")) return std::make_unique<SmoothThresholdFilter>();
    if (name == QLatin1String("SimpleThresholdFilter")) return std::make_unique<SimpleThresholdFilter>();
    return nullptr;
}

}  // namespace tolva
