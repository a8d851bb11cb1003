#pragma once
// A Nikon camera over PTP/IP, after the real bodies' summaries: DeviceInfo
// with the body's operations, events and properties (Z 6 with GetEventEx,
// D750 with GetEvent only), vendor property codes, the pairing operations
// with the code the camera shows, and event queues that the GetEvent and
// GetEventEx answers drain. Tests may override any operation.

#include "testsupport/ptpip/PTPIPCameraSimulator.h"

namespace testsupport {

class NikonCameraSimulator : public PTPIPCameraSimulator {
public:
    struct Profile {
        QString manufacturer = QStringLiteral("Nikon Corporation");
        QString model;
        QString version;
        QString serialNumber;
        QList<uint16_t> operations;
        QList<uint16_t> events;
        QList<uint16_t> properties;
        QList<uint16_t> vendorProperties;  // the 0x90CA answer

        static Profile z6();
        static Profile d750();
        bool lists(uint16_t operation) const { return operations.contains(operation); }
    };

    // Port 15740 on the address unless the options say otherwise.
    NikonCameraSimulator(const QString& address, Profile profile, Options options = {});

    const Profile& profile() const { return profile_; }
    // The digits the camera shows for pairing (0x952B); none: the count is 0.
    void setPairingCode(const QList<uint8_t>& digits);
    // Results the client sent with 0x935A.
    QList<uint32_t> pairingResults() const;
    // Queued for the next GetEvent/GetEventEx answer.
    void queueEvent(uint16_t code, const QList<uint32_t>& params = {});
    // Answers the code this way instead of the profile's.
    void overrideOperation(uint16_t code, Handler handler);
    // How many requests with this code the camera received.
    int requestCount(uint16_t code) const;

    QByteArray deviceInfoDataset() const;

protected:
    Reply handle(const Request& request) override;

private:
    Profile profile_;
    mutable std::mutex nikonMutex_;
    QList<uint8_t> pairingCode_{1, 2, 3, 4};
    QList<uint32_t> pairingResults_;
    QList<std::pair<uint16_t, QList<uint32_t>>> events_;
    std::map<uint16_t, Handler> overrides_;
};

}  // namespace testsupport
