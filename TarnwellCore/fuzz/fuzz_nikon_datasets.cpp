// Reads the input as a Nikon DevicePropDesc dataset, an ObjectInfo, a NEF and a
// live-view payload (either layout).
#include "TarnwellCore/Nikon/Filesystem/NikonObjectInfo.h"
#include "TarnwellCore/Nikon/Filesystem/NikonRAWPreview.h"
#include "TarnwellCore/Nikon/TWLNikonLiveViewFrame.h"
#include "TarnwellCore/Nikon/TWLNikonPropertyDescription.h"

#include <cstdint>

using namespace TarnwellCore;

// The parsers get the same input one after another, and one that rejects it does not keep the
// later ones from running.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const auto d = TWLNikonPropertyDescription::parseRawFields(bytes)) {
        // The list may be absent or empty; first() needs at least one element.
        if (d->validSettableNikonValues && !d->validSettableNikonValues->isEmpty())
            (void)d->dataPayloadForNikonValue(d->validSettableNikonValues->first());
        (void)d->validSettableNikonValues;
    }
    if (const auto info = PTPObjectInfo::fromData(bytes)) {
        // sliced() requires at least PTPObjectInfo::length bytes, so it is reached only once
        // fromData() has accepted the input. The view does not own its data; bytes outlives it.
        const auto strings = NikonObjectInfoStrings::fromPayload(QByteArrayView(bytes).sliced(PTPObjectInfo::length));
        (void)NikonObjectInfoStrings::date(strings.captureDate);
        (void)NikonObjectInfoStrings::name(strings.fileName);
    }
    (void)NikonRAWPreview::widestEmbeddedJPEG(bytes);
    if (const auto frame = TWLNikonLiveViewFrame::initWithPayload(bytes, false)) {
        (void)frame->rawPixelData().size();
        (void)frame->afAreas();
    }
    return 0;
}
