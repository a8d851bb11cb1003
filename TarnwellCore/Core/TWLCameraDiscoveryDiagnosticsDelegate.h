/*
 * Lets a discovery pass batches of its log lines to a receiver, naming itself as their source.
 */
#pragma once

#include <QStringList>

namespace TarnwellCore {

class TWLCameraDiscovery;

class TWLCameraDiscoveryDiagnosticsDelegate {
public:
    virtual ~TWLCameraDiscoveryDiagnosticsDelegate() = default;
    // On the main queue.
    virtual void didGenerateLogLines(TWLCameraDiscovery& discovery, const QStringList& lines) = 0;
};

}  // namespace TarnwellCore
