#pragma once
// Shared pieces of the Panasonic tests: the SSDP answer a camera gives, and a
// service for a simulator's address.

#include "TarnwellCore/Discovery/TWLSSDPService.h"
#include "TarnwellCore/Panasonic/PanasonicService.h"

#include <QString>
#include <memory>

namespace panasonictest {

inline std::shared_ptr<TarnwellCore::TWLSSDPService> ssdpAnswer(const QString& location,
                                                                const QString& usn = QStringLiteral(
                                                                    "uuid:4D454930-0100-1000-8001-A0F459D3C2B4::urn:schemas-upnp-org:device:MediaServer:1")) {
    const QByteArray packet = "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nLOCATION: " + location.toUtf8() +
                              "\r\nSERVER: Panasonic-UPnP-MW/1.0 UPnP/1.0\r\nST: urn:schemas-upnp-org:device:MediaServer:1\r\nUSN: " +
                              usn.toUtf8() + "\r\n\r\n";
    return std::make_shared<TarnwellCore::TWLSSDPService>(packet);
}

}  // namespace panasonictest
