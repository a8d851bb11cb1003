#pragma once
// A USB still-image camera over a UsbPtpPipe: sessions, PTP pass-through
// with the device's own transaction ids, events from the interrupt
// endpoint and removal. Transfers run one at a time on the device's own
// queue; completions and delegate calls run on the main queue.

#include "platform/devices/CameraDeviceDelegate.h"
#include "platform/devices/CameraItem.h"
#include "platform/devices/UsbPtpPipe.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/OptionSet.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace platform {

enum class CameraDeviceCapability : unsigned {
    None = 0,
    CanAcceptPTPCommands = 1,
    CanDeleteOneFile = 2,
    CanTakePictureUsingShutterReleaseOnCamera = 4,
};
PLATFORM_OPTION_SET(CameraDeviceCapability)

class CameraDevice : public std::enable_shared_from_this<CameraDevice> {
public:
    using ErrorCompletion = std::function<void(const std::optional<Error>&)>;
    using PTPCompletion =
        std::function<void(const QByteArray& inData, const QByteArray& response, const std::optional<Error>& error)>;

    // Error domain of the device's own failures; codes are errno values
    // (ETIMEDOUT, ENODEV, EPIPE, EPROTO, EIO).
    static QString errorDomain();

    static std::shared_ptr<CameraDevice> create(QString name, std::shared_ptr<UsbPtpPipe> pipe,
                                                CameraDeviceCapability capabilities =
                                                    CameraDeviceCapability::CanAcceptPTPCommands |
                                                    CameraDeviceCapability::CanDeleteOneFile);
    ~CameraDevice();

    const QString& name() const { return name_; }
    QString transportType() const { return QStringLiteral("usb"); }
    CameraDeviceCapability capabilities() const { return capabilities_; }
    bool isRemoved() const { return removed_; }
    // The /dev/bus/usb node, empty for a device that has none.
    const QString& deviceNode() const { return deviceNode_; }
    void setDeviceNode(QString node) { deviceNode_ = std::move(node); }

    std::shared_ptr<CameraDeviceDelegate> delegate() const;
    void setDelegate(std::weak_ptr<CameraDeviceDelegate> delegate);

    // The device's own session (opened with requestOpenSession).
    bool hasOpenSession() const { return sessionOpen_; }
    void requestOpenSession(ErrorCompletion completion);
    void requestCloseSession(ErrorCompletion completion);

    // Sends one command container (and a data-out phase); answers with the
    // data-in bytes and the response container, each empty when absent.
    // Returns a token for abandonPTPCommand.
    quint64 requestSendPTPCommand(QByteArray command, std::optional<QByteArray> outData, PTPCompletion completion);
    // The caller gave up: a waiting command is dropped, one with the camera
    // is cancelled on the wire; either completes with ECANCELED.
    void abandonPTPCommand(quint64 token);

    // How long a command may go without a byte from the camera before it is
    // cancelled on the wire (Cancel request, halts cleared) and fails with
    // ETIMEDOUT.
    void setTransactionTimeout(Clock::Duration timeout) { timeout_ = timeout; }
    // The largest data-in phase taken from the camera.
    void setMaxDataInLength(qsizetype bytes) { maxDataIn_ = bytes; }

    // Commands whose completion has not run yet.
    int commandsInFlight() const { return inFlight_->load(); }

    // The device went away (hot-plug or a transfer reporting it).
    void noteRemoved();

    // The catalog, read when the session opens and kept up to date from
    // ObjectAdded and ObjectRemoved events (main queue only).
    const QList<quint32>& storageIds() const { return storageIds_; }
    // The items at the top of each storage, in catalog order.
    const QList<CameraItemPtr>& contents() const { return contents_; }
    // Every file (folders excepted), in catalog order.
    QList<CameraItemPtr> mediaFiles() const;
    CameraItemPtr itemWithHandle(quint32 handle) const;
    bool catalogComplete() const { return catalogComplete_; }
    // How much of the catalog has been reported, 0 to 100.
    int contentCatalogPercentCompleted() const { return catalogPercent_; }
    using DataCompletion = std::function<void(const QByteArray& data, const std::optional<Error>& error)>;
    // GetPartialObject: up to length bytes of the item from offset.
    void requestReadData(const CameraItemPtr& item, quint64 offset, quint32 length, DataCompletion completion);
    // GetThumb: the camera's thumbnail of the item.
    void requestThumbnailData(const CameraItemPtr& item, DataCompletion completion);
    // DeleteObject; the item leaves the catalog when the camera agrees.
    void requestDeleteItem(const CameraItemPtr& item, ErrorCompletion completion);

    CameraDevice(const CameraDevice&) = delete;
    CameraDevice& operator=(const CameraDevice&) = delete;

private:
    struct Transaction;
    CameraDevice(QString name, std::shared_ptr<UsbPtpPipe> pipe, CameraDeviceCapability capabilities);
    void start();
    void startNext();
    void armTimer(const std::shared_ptr<Transaction>& t);
    void readResponse(const std::shared_ptr<Transaction>& t);
    void takeBytes(const std::shared_ptr<Transaction>& t, const QByteArray& bytes);
    void finish(const std::shared_ptr<Transaction>& t, QByteArray inData, QByteArray response,
                std::optional<Error> error);
    void timeOut(const std::shared_ptr<Transaction>& t);
    void cancelOnWire(const std::shared_ptr<Transaction>& t, const Error& error);
    // Ends a command the camera or the wire broke off: Cancel (unless the
    // camera stalled first), then Get Device Status until the camera is
    // ready, the halts cleared; the next command goes after that.
    void recover(const std::shared_ptr<Transaction>& t, const Error& error, bool sendCancel);
    void pollDeviceStatus(const std::shared_ptr<Transaction>& t, const Error& error, int polls);
    void recovered(const std::shared_ptr<Transaction>& t, const Error& error);
    static quint64 nextToken();
    void failed(const std::shared_ptr<Transaction>& t, UsbPtpPipe::Status status, UsbPtpPipe::Endpoint endpoint);
    void listenForEvents();
    void eventRead(UsbPtpPipe::Status status, const QByteArray& bytes);
    void takeEventBytes(const QByteArray& bytes);
    void deliverEvent(const QByteArray& event);
    void sendSessionCommand(quint16 code, ErrorCompletion completion);
    void toMain(std::function<void(CameraDevice&, CameraDeviceDelegate&)> call);
    struct CatalogRead;
    void readCatalog(std::function<void()> done);
    void readObjectInfo(quint32 handle, std::function<void(CameraItemPtr)> done);
    void insertItem(const CameraItemPtr& item);
    void catalogEvent(quint16 code, quint32 handle);
    void nextCatalogEvent();
    void objectAdded(quint32 handle);
    void objectRemoved(quint32 handle);

    QString name_;
    QString deviceNode_;
    std::shared_ptr<UsbPtpPipe> pipe_;
    CameraDeviceCapability capabilities_;
    DispatchQueuePtr queue_;
    mutable std::mutex delegateMutex_;
    std::weak_ptr<CameraDeviceDelegate> delegate_;
    std::atomic<bool> sessionOpen_{false};
    std::atomic<bool> removed_{false};
    std::shared_ptr<std::atomic<int>> inFlight_ = std::make_shared<std::atomic<int>>(0);
    std::atomic<Clock::Duration> timeout_{seconds(10.0)};
    std::atomic<qsizetype> maxDataIn_{qsizetype(512) << 20};
    // On queue_ only.
    std::deque<std::shared_ptr<Transaction>> waiting_;
    std::shared_ptr<Transaction> current_;
    quint32 nextTransactionId_ = 1;
    // Event bytes not yet a whole container, and failed reads in a row;
    // touched by the one pending interrupt read's completion only.
    QByteArray eventBuffer_;
    int eventFailures_ = 0;
    // On main only.
    QList<quint32> storageIds_;
    QList<CameraItemPtr> contents_;
    QList<CameraItemPtr> items_;
    bool catalogReading_ = false;
    bool catalogComplete_ = false;
    int catalogPercent_ = 0;
    // ObjectAdded/Removed, handled one at a time in arrival order.
    std::deque<std::pair<quint16, quint32>> catalogEvents_;
    bool catalogEventBusy_ = false;
};

using CameraDevicePtr = std::shared_ptr<CameraDevice>;

}  // namespace platform
