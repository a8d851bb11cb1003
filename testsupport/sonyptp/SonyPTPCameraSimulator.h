#pragma once
// A Sony camera of the PTP/IP family on its own 127.0.0.N: the UPnP device
// description and the DigitalImaging description on port 64321, and PTP/IP
// on 15740 with Sony's Init Command answers (at once, or an Ack or Init
// Fail when the test says), the connect phases, the extended device info of a chosen
// protocol version, property descriptions in the rcp2 or rcp3 layout,
// property writes and device controls.

#include "TarnwellCore/Sony/PTP/SonyPropertyDescription.h"
#include "testsupport/ptpip/PTPIPCameraSimulator.h"

#include <QUrl>
#include <atomic>
#include <map>
#include <memory>
#include <thread>

namespace httplib {
class Server;
}

namespace TarnwellCore {
class TWLSSDPService;
}

namespace testsupport::sonyptp {

class SonyPTPCameraSimulator : public PTPIPCameraSimulator {
public:
    static constexpr quint16 ptpipPort = 15740;
    static constexpr int descriptionPort = 64321;
    // onRequest: silent until answerInitCommand() or refuseInitCommand().
    enum class InitAnswer { immediate, onRequest };

    struct Profile {
        QString modelName = QStringLiteral("ILCE-7SM3");
        QString firmwareVersion = QStringLiteral("2.00");
        quint16 version = 300;
        bool remoteControl = true;  // 0x9201 among the operations
        bool sshSupport = false;
        std::optional<QString> liveViewUrl;
        // Live view also as an HTTP stream of datasets on 64321: the device
        // description names it and property 0xD278 holds its address.
        bool streamsLiveView = false;
        QList<TarnwellCore::SonyPropertyDescription> properties;
        QList<quint16> controlCodes;
        QList<quint16> events{0xC201, 0xC202, 0xC203, 0xC206};
    };
    // The a7S III's codes (its own 0x9202 lists) with about 200 described properties.
    static Profile a7sIII(quint16 version = 300);

    // The first of 127.0.0.<first> to .<last> where both ports are free.
    static std::unique_ptr<SonyPTPCameraSimulator> startOnFreeAddress(Profile profile,
                                                                      InitAnswer initAnswer = InitAnswer::immediate,
                                                                      int first = 141, int last = 149);
    SonyPTPCameraSimulator(const QString& address, Profile profile, InitAnswer initAnswer);
    ~SonyPTPCameraSimulator() override;
    bool listening() const;

    QString address() const { return address_; }
    QUrl descriptionUrl() const;
    // An SSDP answer naming the DigitalImaging service at this camera.
    std::shared_ptr<TarnwellCore::TWLSSDPService> ssdpService() const;
    // The Ack of the Init Command Request, or Init Fail, when the test says.
    void answerInitCommand();
    void refuseInitCommand();
    // The description documents as served; empty restores the defaults.
    void setDigitalImagingDescription(const QByteArray& xml);
    void setDeviceDescription(const QByteArray& xml);

    QList<quint32> connectPhases() const;  // the parameters of 0x9201, in order
    QVariant propertyValue(quint16 code) const;
    void setPropertyValue(quint16 code, const QVariant& value);
    // Writes (0x9205) and controls (0x9207) as (code, value) in arrival order.
    QList<std::pair<quint16, QVariant>> writes() const;
    QList<std::pair<quint16, QVariant>> controls() const;
    int descriptionRequests() const;

    // A press of the shutter (0xD2C2, 2) puts this image in the camera's
    // buffer (0xFFFFC001), marks the buffer ready and sends 0xC203; reading
    // the whole image empties the buffer.
    void setShotImage(const QByteArray& jpeg);
    static QByteArray jpegImage(int width, int height);
    // The dataset GetObject of 0xFFFFC002 answers (with a focus block for rcp3).
    QByteArray liveViewDataset() const;
    int liveViewFramesServed() const;

    QByteArray deviceInfo() const;
    QByteArray descriptionsDataset() const;

protected:
    Reply handle(const Request& request) override;

private:
    static Options optionsFor(const QString& address, InitAnswer initAnswer);
    QByteArray defaultDeviceDescription() const;
    QByteArray defaultDigitalImagingDescription() const;
    const TarnwellCore::SonyPropertyDescription* find(quint16 code) const;  // under mutex_

    QString address_;
    mutable std::mutex mutex_;
    Profile profile_;
    QList<quint32> connectPhases_;
    QList<std::pair<quint16, QVariant>> writes_, controls_;
    int descriptionRequests_ = 0;
    int liveViewFramesServed_ = 0;
    QByteArray shotImage_, bufferImage_, liveViewImage_;
    Reply objectReply(const Request& request);
    void setBufferState(quint16 state);  // under mutex_
    QByteArray deviceDescriptionXml_, digitalImagingXml_;
    std::unique_ptr<httplib::Server> http_;
    std::thread httpThread_;
    bool httpListening_ = false;
    std::atomic<bool> stopping_{false};
};

}  // namespace testsupport::sonyptp
