#pragma once
#include "TarnwellCore/TransportHelpers/TWLPTPIPPacket.h"
#include "platform/foundation/Error.h"

#include <QByteArray>
#include <memory>
#include <optional>

namespace TarnwellCore {

class PTPIPQueue;

// Receiver of a packet queue's items and failure, called on its delegate queue.
class TWLPTPIPQueueDelegate {
public:
    virtual ~TWLPTPIPQueueDelegate() = default;
    // One received item: a packet, with the gathered data of a data-in phase
    // when there was one (empty, not absent, for a phase without data).
    virtual void queueDidReceivePTPIPPacket(const std::shared_ptr<PTPIPQueue>& queue, const TWLPTPIPPacket& packet,
                                            const std::optional<QByteArray>& dataPayload) = 0;
    // The channel failed; nothing more will arrive.
    virtual void queueDidEncounterStreamFailure(const std::shared_ptr<PTPIPQueue>& queue,
                                                const platform::Error& error) = 0;
};

}  // namespace TarnwellCore
