#pragma once
// The model lists of the Nikon value tables. A camera matches a list when one
// entry is its whole model name, in any letter case: a "D750" is not a
// "D7500", nor a "D500" a "D5000".

#include <QString>
#include <QStringList>

namespace TarnwellCore::NikonModelTables {

inline bool models(const QStringList& list, const QString& modelName) {
    for (const QString& entry : list)
        if (entry.compare(modelName, Qt::CaseInsensitive) == 0) return true;
    return false;
}

}  // namespace TarnwellCore::NikonModelTables
