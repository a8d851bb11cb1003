#pragma once
// Plays the smartphone a legacy PowerShot camera looks for: two small HTTP
// servers on the host's camera-interface address, SSDP NOTIFY announcements
// every two seconds, and the requests that switch the camera's services.
// Everything but the HTTP handlers runs on the main queue; the handlers hand
// every flag change to it.

#include "TarnwellCore/Core/TWLErrorCompletion.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/DispatchSourceTimer.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QUdpSocket;
class QNetworkAccessManager;

namespace TarnwellCore {

class LegacyPowerShotHTTPServer : public std::enable_shared_from_this<LegacyPowerShotHTTPServer> {
    struct Token {};

public:
    static constexpr const char* deviceUUID = "5D3E6B1A-2C47-4F80-9A1B-7E6C0D2F4A93";

    // The host's address for the servers; none when there is no interface
    // for camera communication. The default reads the suggested interface.
    using AddressProvider = std::function<std::optional<QString>()>;

    static std::shared_ptr<LegacyPowerShotHTTPServer> create();
    explicit LegacyPowerShotHTTPServer(Token);
    ~LegacyPowerShotHTTPServer();

    void setAddressProvider(AddressProvider provider) { m_addressProvider = std::move(provider); }

    int64_t serverPort() const { return m_serverPort; }
    int64_t postServerPort() const { return m_postServerPort; }
    std::optional<QString> serverIpAddress() const { return m_serverIpAddress; }
    // Where the announcements go (SSDP multicast by default).
    QString SSDPBroadcastAddress() const { return m_SSDPBroadcastAddress; }
    void setSSDPBroadcastAddress(const QString& address) { m_SSDPBroadcastAddress = address; }
    uint16_t SSDPPort() const { return m_SSDPPort; }
    void setSSDPPort(uint16_t port) { m_SSDPPort = port; }

    // Main queue only.
    bool storageIsReadOnly() const { return m_storageIsReadOnly; }
    bool supportsRemoteCapture() const { return m_supportsRemoteCapture; }
    bool supportsRemoteFileAccess() const { return m_supportsRemoteFileAccess; }
    bool supportsGeotagging() const { return m_supportsGeotagging; }
    bool remoteCaptureServiceRunning() const { return m_remoteCaptureServiceRunning; }
    bool fileAccessServiceRunning() const { return m_fileAccessServiceRunning; }
    void setStorageIsReadOnly(bool v) { m_storageIsReadOnly = v; }
    void setSupportsRemoteCapture(bool v) { m_supportsRemoteCapture = v; }
    void setSupportsRemoteFileAccess(bool v) { m_supportsRemoteFileAccess = v; }
    void setSupportsGeotagging(bool v) { m_supportsGeotagging = v; }
    void setRemoteCaptureServiceRunning(bool v) { m_remoteCaptureServiceRunning = v; }
    void setFileAccessServiceRunning(bool v) { m_fileAccessServiceRunning = v; }

    // Completion at most once: no error on handshake, 1014 at the time-out,
    // 1011 at once when the servers or announcements cannot start.
    void handleWantsToConnectToCameraWithClientName(const QString& clientName, double timeout,
                                                    TWLErrorCompletion completionHandler);
    void handleCameraDisconnected();

    void setRemoteCaptureServiceEnabled(bool enabled, const QString& host, TWLErrorCompletion completionHandler,
                                        const platform::DispatchQueuePtr& completionQueue);
    void setFileSystemServiceEnabled(bool enabled, const QString& host, TWLErrorCompletion completionHandler,
                                     const platform::DispatchQueuePtr& completionQueue);
    void setDisconnectServiceEnabled(bool enabled, const QString& host, TWLErrorCompletion completionHandler,
                                     const platform::DispatchQueuePtr& completionQueue);
    void powerOffCameraAtHost(const QString& host, TWLErrorCompletion completionHandler,
                              const platform::DispatchQueuePtr& completionQueue);

    bool startHTTP();
    void stopHTTP();
    bool startSSDP();
    void stopSSDP();
    void sendSSDPPackets();

    // The documents and messages, for the handlers and tests.
    QByteArray deviceDescription() const;
    static QByteArray serviceDescription();
    static QByteArray resultDocument(bool stop);
    static QByteArray statusDocument(bool run);
    static QByteArray powerOffDocument();
    // The four messages of a cycle; empty while the host has no address.
    QList<QByteArray> ssdpMessages(bool alive) const;

private:
    struct Servers;
    enum class Usecase { RemoteCapture, ObjectPull, Disconnect };

    void registerHandlers();
    void timeoutTicked();
    void completeHandshake();
    void teardown();
    void sendDatagrams(const QList<QByteArray>& messages, int times);
    void fetchCameraDescription(const QString& cameraAddress);
    void setService(Usecase usecase, bool enabled, const QString& host, TWLErrorCompletion completionHandler,
                    const platform::DispatchQueuePtr& completionQueue);
    void post(const QString& host, const QString& path, const QList<std::pair<QString, QString>>& query, const QByteArray& body,
              std::function<void(const std::optional<platform::Error>&)> onStatus200,
              TWLErrorCompletion completionHandler, const platform::DispatchQueuePtr& completionQueue);
    QNetworkAccessManager& session();

    int64_t m_serverPort = 49152;
    int64_t m_postServerPort = 8615;
    std::optional<QString> m_serverIpAddress;
    QString m_SSDPBroadcastAddress = QStringLiteral("239.255.255.250");
    uint16_t m_SSDPPort = 1900;
    std::shared_ptr<platform::DispatchSourceTimer> m_ssdpTimer;
    std::unique_ptr<QUdpSocket> m_ssdpSocket;
    std::unique_ptr<Servers> m_servers;
    bool m_storageIsReadOnly = false;
    bool m_supportsRemoteCapture = false;
    bool m_supportsRemoteFileAccess = false;
    bool m_supportsGeotagging = false;
    bool m_remoteCaptureServiceRunning = false;
    bool m_fileAccessServiceRunning = false;
    TWLErrorCompletion m_connectionCompletionHandler;
    QString m_connectionClientName = QStringLiteral("Tarnwell");
    double m_connectionTimeout = 10.0;
    std::shared_ptr<platform::DispatchSourceTimer> m_connectionTimeoutTimer;
    bool m_hasRespondedToCameraConnectedMobile = false;
    bool m_hasReceivedCapabilityInfo = false;
    bool m_hasReceivedCameraInfo = false;
    AddressProvider m_addressProvider;
    std::unique_ptr<QNetworkAccessManager> m_session;
};

}  // namespace TarnwellCore
