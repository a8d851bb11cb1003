#pragma once
// Finds the JPEG previews a NEF (a TIFF) embeds, in IFD0's chain and in the
// SubIFDs they list, within the bytes read so far. Bounded: at most 32 IFDs,
// two levels of SubIFDs, nothing read past the data.

#include <QByteArray>
#include <QByteArrayView>
#include <QSize>
#include <optional>

namespace TarnwellCore {

class NikonRAWPreview {
public:
    struct Preview {
        qsizetype offset = 0;
        qsizetype length = 0;
        QSize size;  // from the JPEG itself
        quint16 orientation = 0;  // of the IFD that holds it; 0 when none
    };
    // The widest embedded JPEG that lies wholly inside `data`.
    static std::optional<Preview> widestEmbeddedJPEG(QByteArrayView data);
};

}  // namespace TarnwellCore
