#pragma once
// A PTP/IP camera on a loopback address: it speaks the protocol from the
// camera's end (init command and event channels, sessions, operations with
// data-in and data-out phases, events on both channels) and can be scripted
// to answer late, stay silent, send malformed bytes or drop the connection.
// The operations are answered by its PTPResponder core; vendor simulators
// subclass it and override handle().

#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "testsupport/usbptp/PTPResponder.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

class QTcpServer;
class QTcpSocket;

namespace testsupport {

class PTPIPCameraSimulator : public PTPResponder {
public:
    enum class Channel { Command, Event };
    // What follows the Init Command Ack on the command connection: PTP/IP
    // packets, or length-prefixed containers (u32 length, u16 type 1 command,
    // 2 data, 3 response, u16 code, u32 transaction id) as Fujifilm cameras use.
    enum class Framing { PTPIP, Containers };
    // The answer to an Init Command Request.
    enum class InitAnswer { Ack, Fail, Reset };

    struct Options {
        QHostAddress address = QHostAddress::LocalHost;
        quint16 port = 0;  // 0: any free port
        QString name = QStringLiteral("Simulated Camera");
        QByteArray guid = QByteArray::fromHex("0102030405060708090a0b0c0d0e0f10");
        uint32_t connectionNumber = 1;
        qsizetype dataChunkSize = 1 << 20;  // bytes of data per Data packet
        bool answerInitCommand = true;      // false: silence after Init Command Request
        bool refuseEventChannel = false;    // Init Fail instead of Init Event Ack
        QByteArray afterInitCommandAck;     // sent in the same write as the Init Command Ack
        QByteArray afterInitEventAck;       // sent on the command channel once the event channel is set up
        Framing framing = Framing::PTPIP;
        InitAnswer initAnswer = InitAnswer::Ack;
        std::optional<QByteArray> initCommandAckPayload;  // instead of the standard Ack payload
    };

    // Operations and answers are the framing-neutral responder's.
    using Request = PTPResponder::Request;
    using Reply = PTPResponder::Reply;
    using Handler = PTPResponder::Handler;

    explicit PTPIPCameraSimulator(Options options);
    PTPIPCameraSimulator();
    virtual ~PTPIPCameraSimulator();

    QString host() const;
    quint16 port() const;
    const Options& options() const { return options_; }

    // Sends an Event packet on a channel (dropped when it is not connected).
    void sendEvent(Channel channel, uint16_t code, const QList<uint32_t>& params = {},
                   uint32_t transactionId = 0xFFFFFFFF);
    // Sends any bytes on a channel, well-formed or not.
    void sendRaw(Channel channel, const QByteArray& bytes);
    // Closes both channels (after the bytes already written).
    void dropConnections();
    // Closes one channel, leaving the other open.
    void dropChannel(Channel channel);

    // Returns once the simulator's thread has done what it had been given
    // (answers already scheduled on the clock included).
    void settle() const;

    // What the camera saw (requests() and the session are the responder's).
    QByteArray receivedBytes(Channel channel) const;  // every byte after the channel's init request
    QString hostName() const;                          // friendly name of the Init Command Request
    QByteArray initCommandRequest() const;             // the last Init Command Request packet, whole
    int initialisedChannels(Channel channel) const;
    int acceptedConnections() const;                   // TCP connections accepted
    void clearRecords() override;

protected:
    // With container framing: whether a command of this code is followed by
    // a data container (SetDevicePropValue by default).
    virtual bool containerCarriesDataOut(uint16_t code) const { return code == 0x1016; }
    // Runs on the simulator's own thread.
    platform::DispatchQueuePtr queue() const { return queue_; }

private:
    struct Connection;
    void onNewConnection();
    void onReadyRead(Connection* c);
    void processPacket(Connection* c, uint32_t type, const QByteArray& payload);
    // False when the connection was dropped for a malformed container.
    bool processContainers(Connection* c);
    void answer(Connection* c, const Request& request);
    void sendReply(Connection* c, const Request& request, const Reply& reply);
    Connection* connectionFor(Channel channel) const;

    Options options_;
    platform::DispatchQueuePtr queue_;
    QTcpServer* server_ = nullptr;
    std::vector<std::unique_ptr<Connection>> connections_;
    quint16 port_ = 0;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // reset on the simulator's thread at teardown

    mutable std::mutex mutex_;
    QByteArray received_[2];
    int initialised_[2] = {0, 0};
    int accepted_ = 0;
    QString hostName_;
    QByteArray initCommandRequest_;
};

}  // namespace testsupport
