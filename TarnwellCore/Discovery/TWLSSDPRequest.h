#pragma once
// One M-SEARCH on one interface: a datagram per search target to
// 239.255.255.250:1900, open for 3.0 s (on the platform clock), each distinct
// USN reported once. Confined to the main queue; both delegate calls come there.

#include "TarnwellCore/Core/TWLSSDPRequestDelegate.h"
#include "platform/foundation/Clock.h"

#include <QString>
#include <QStringList>
#include <memory>

class QUdpSocket;

namespace TarnwellCore {

class TWLSSDPRequest : public std::enable_shared_from_this<TWLSSDPRequest> {
public:
    // An empty name searches on the interface suggested for camera traffic.
    explicit TWLSSDPRequest(QString interfaceName);
    ~TWLSSDPRequest();

    // Starts, or restarts without telling the delegate, the search.
    void beginSearchWithTerms(const QStringList& terms);
    void cancelSearch();
    bool isSearching() const { return timerValid_; }

    void setDelegate(const std::weak_ptr<TWLSSDPRequestDelegate>& delegate) { delegate_ = delegate; }
    const QString& interfaceName() const { return interface_; }

    // The datagram sent for one search target.
    static QByteArray searchMessage(const QString& term);

private:
    void sendRequestAndListen();
    void receivePending();
    void receiveData(const QByteArray& data);
    void timerFired(quint64 generation);
    void finish();
    void releaseSockets();

    QString interface_;
    std::weak_ptr<TWLSSDPRequestDelegate> delegate_;
    QUdpSocket* sendSocket_ = nullptr;
    bool timerValid_ = false;
    platform::Clock::TimerId searchTimer_ = 0;
    quint64 generation_ = 0;
    QStringList deviceUUIDs_;
    QStringList searchTerms_;
};

}  // namespace TarnwellCore
