#pragma once
// The Wi-Fi QR code texts of Olympus/OM System ("OIS1", "OIS2", "OIS3"),
// Sony ("W01:") and Panasonic ("MDL:") cameras. Pure functions of the text.

#include "TarnwellCore/Discovery/TWLCameraWiFiDetails.h"

#include <optional>

namespace TarnwellCore {

class TWLCameraQRDecoding {
public:
    static TWLCameraQRDecoding& sharedInstance();

    // The first format that recognises the text, in the order below.
    std::optional<TWLCameraWiFiDetails> decodeQRCode(const QString& text) const;

    std::optional<TWLCameraWiFiDetails> decodeOlympusQrData(const QString& text) const;
    std::optional<TWLCameraWiFiDetails> decodeOlympusNewQrData(const QString& text) const;
    std::optional<TWLCameraWiFiDetails> decodeOMSystemsQrData(const QString& text) const;
    std::optional<TWLCameraWiFiDetails> decodeSonyQrData(const QString& text) const;
    std::optional<TWLCameraWiFiDetails> decodePanasonicQrData(const QString& text) const;

    // Each character through the substitution table; unknown ones are dropped.
    QString decodeOlympusQRComponent(const QString& field) const;

private:
    std::optional<TWLCameraWiFiDetails> decodeOlympusLater(const QString& text, const QString& prefix, int minimum,
                                                           int skipped) const;
};

}  // namespace TarnwellCore
