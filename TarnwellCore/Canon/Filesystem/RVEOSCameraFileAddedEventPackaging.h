#pragma once
// One object-added event on its way from the camera's event handling to a storage.

#include "TarnwellCore/Canon/Filesystem/RVEOSObjectInfo.h"

namespace TarnwellCore {

struct RVEOSCameraFileAddedEventPackaging {
    quint32 handle = 0;
    QString fileName;
    std::optional<QDateTime> date;
    EOSObjectInfo64BitEx nonLegacyObjectInfoExData;
};

}  // namespace TarnwellCore
