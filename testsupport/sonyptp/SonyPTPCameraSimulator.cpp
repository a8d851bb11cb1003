/*
 * Plays a Sony camera on one address, with PTP/IP handled on top of the base class and a small
 * HTTP server for the device descriptions and the live-view stream. The property list in profile_
 * is the shared camera state: the host changes it through handle, tests change it through the
 * setters, and the next descriptions dataset shows the result. A shutter control moves shotImage_
 * into bufferImage_, raises property 0xD215 and sends an event; objectReply hands the picture out
 * and empties the buffer again. mutex_ guards this state, and several helpers lock it themselves,
 * so they must be called before the caller takes it.
 */
#include "testsupport/sonyptp/SonyPTPCameraSimulator.h"

#include "TarnwellCore/Discovery/TWLSSDPService.h"
#include "TarnwellCore/TransportHelpers/DataReader.h"
#include "TarnwellCore/TransportHelpers/DataWriter.h"
#include "TarnwellCore/TransportHelpers/PTPDataType.h"
#include "testsupport/ServerReady.h"
#include "testsupport/ptpip/AdaptableCameraSimulator.h"
#include "testsupport/ptpip/PTPIPBytes.h"
#include "testsupport/sonyptp/SonyPTPDatasets.h"

#include <httplib.h>
#include <sys/socket.h>

using namespace TarnwellCore;
using T = TarnwellCore::PTP::DataType;
using testsupport::ptpip::readU16;
using testsupport::ptpip::readU32;
using testsupport::ptpip::readU64;

namespace testsupport::sonyptp {

namespace {

// fromValue keeps the exact integer width. A 16-bit number passed straight to the QVariant
// constructor would be promoted to int and lose its type.
QVariant u8(quint8 v) { return QVariant::fromValue(v); }
QVariant u16(quint16 v) { return QVariant::fromValue(v); }
QVariant u32(quint32 v) { return QVariant::fromValue(v); }
QVariant s16(qint16 v) { return QVariant::fromValue(v); }

// The included file supplies the hex text as the argument of fromHex. The text is parsed again on
// each call, and a failed parse gives an empty list, which would leave the profile with just its
// handwritten properties and no control codes.
QList<quint16> a7sIIICodes(bool control) {
    const QByteArray bytes = QByteArray::fromHex(
#include "testsupport/sonyptp/SonyA7SIIIDeviceInfo.inc"
    );
    const auto info = parseSonyExtendedDeviceInfo(bytes);
    return info ? (control ? info->controlCodes : info->propertyCodes) : QList<quint16>{};
}

// Takes the description by value and returns the changed copy. A description made by readOnly
// needs both changes: the range as its form, and the write type that lets the client set it.
SonyPropertyDescription withForm(SonyPropertyDescription d, SonyPropertySetType::Range range) {
    d.readWriteType = SonyValueReadWriteType::writeableByClient;
    d.propertySetType.form = std::move(range);
    return d;
}

}  // namespace

SonyPTPCameraSimulator::Profile SonyPTPCameraSimulator::a7sIII(quint16 version) {
    using namespace testsupport::sonyptp;
    Profile p;
    p.version = version;
    // These codes are only reported, in the answer to 0x9202. The handling of 0x9207 does not
    // check an incoming control against them.
    p.controlCodes = a7sIIICodes(true);
    auto& props = p.properties;
    props << enumerated(0x5005, T::uInt16, u16(0x2), {u16(0x2), u16(0x4), u16(0x8011), u16(0x8010), u16(0x6)});
    props << enumerated(0x5007, T::uInt16, u16(280), {u16(140), u16(200), u16(280), u16(400), u16(560), u16(800)});
    props << enumerated(0x500A, T::uInt16, u16(0x2), {u16(0x1), u16(0x2), u16(0x8004)});
    props << enumerated(0x500B, T::uInt16, u16(0x8001), {u16(0x8001), u16(0x8002)});
    props << enumerated(0x500E, T::uInt32, u32(0x3),
                        {u32(0x1), u32(0x2), u32(0x3), u32(0x4), u32(0x8001), u32(0x78050), u32(0x78051), u32(0x78053)});
    props << enumerated(0x5013, T::uInt32, u32(0x1), {u32(0x1), u32(0x8010), u32(0x8337)});
    auto bias = enumerated(0x5010, T::sInt16, s16(0), {s16(-1000), s16(-300), s16(0), s16(300), s16(1000)});
    bias.typeFlags = SonyTypeFlags{};  // stepped
    props << bias;
    props << enumerated(0xD20D, T::uInt32, u32(0x000100FA), {u32(0x000100FA), u32(0x0001007D), u32(0x000F000A), u32(0)});
    props << readOnly(0xD218, T::uInt8, u8(80));
    props << enumerated(0xD21B, T::uInt16, u16(0x8000), {u16(0x8000), u16(0x8001)});
    props << enumerated(0xD21E, T::uInt32, u32(100), {u32(0xFFFFFF), u32(100), u32(200), u32(400), u32(0x1000064)});
    props << enumerated(0xD22C, T::uInt16, u16(0x101), {u16(0x1), u16(0x2), u16(0x101), u16(0x204)});
    props << readOnly(0xD249, T::uInt32, u32(512));
    props << readOnly(0xD20E, T::uInt8, u8(0));
    // The version picks the code for this property: 310 gives 0xD253, 200 gives 0x5004. The other
    // code can still come in through the fill loop below, as a plain enumeration, if the device
    // info lists it.
    props << enumerated(version >= 300 ? 0xD253 : 0x5004, T::uInt8, u8(3), {u8(1), u8(2), u8(3)});
    props << enumerated(0xD222, T::uInt16, u16(0x11), {u16(0x01), u16(0x10), u16(0x11)});
    props << readOnly(0xD254, T::uInt64, QVariant::fromValue(quint64(10) << 32));
    props << readOnly(0xD215, T::uInt16, u16(0));      // buffer state
    props << readOnly(0xD21D, T::uInt16, u16(0));      // recording
    props << readOnly(0xD261, T::uInt32, u32(0));      // video timer
    props << readOnly(0xD2DC, T::uInt32, u32(0));      // touch position
    props << readOnly(0xD25A, T::sInt8, QVariant::fromValue(qint8(0)));  // set to 1 when the host connects
    props << withForm(readOnly(0xD200, T::sInt16, s16(0)), {s16(-3000), s16(3000), s16(300)});
    // The rest of the a7S III's codes as plain enumerations, to about 200 in all.
    QSet<quint16> described;
    // Handwritten descriptions win over the fill. A second entry for the same code would go out in
    // the dataset, yet reads and writes would never reach it, because find stops at the first
    // match.
    for (const auto& d : props) described.insert(d.propertyCode.rawValue);
    for (quint16 code : a7sIIICodes(false)) {
        if (props.size() >= 200) break;
        if (described.contains(code)) continue;
        props << enumerated(code, T::uInt16, u16(1), {u16(1), u16(2), u16(3)});
    }
    return p;
}

// Works from its arguments alone, since the base class is constructed from the result before the
// members of this class exist. Any initAnswer but immediate leaves the init command unanswered
// until answerInitCommand or refuseInitCommand is called.
SonyPTPCameraSimulator::Options SonyPTPCameraSimulator::optionsFor(const QString& address, InitAnswer initAnswer) {
    Options o;
    o.address = QHostAddress(address);
    o.port = ptpipPort;
    o.name = QStringLiteral("ILCE-7SM3");
    o.connectionNumber = 7;
    o.answerInitCommand = initAnswer == InitAnswer::immediate;
    return o;
}

std::unique_ptr<SonyPTPCameraSimulator> SonyPTPCameraSimulator::startOnFreeAddress(Profile profile, InitAnswer initAnswer,
                                                                                   int first, int last) {
    // An address counts as free only when a complete simulator gets both of its ports there. A
    // failed attempt is destroyed before the next address is tried, and profile is passed as a
    // copy because a later attempt may need it again.
    for (int n = first; n <= last; ++n) {
        auto sim = std::make_unique<SonyPTPCameraSimulator>(QStringLiteral("127.0.0.%1").arg(n), profile, initAnswer);
        if (sim->listening()) return sim;
    }
    return nullptr;
}

SonyPTPCameraSimulator::SonyPTPCameraSimulator(const QString& address, Profile profile, InitAnswer initAnswer)
    : PTPIPCameraSimulator(optionsFor(address, initAnswer)), address_(address), profile_(std::move(profile)) {
    // Without the expected PTP/IP port there is no point in serving HTTP. The object stays valid
    // but listening() is false, and http_ stays null, which the destructor allows for.
    if (port() != ptpipPort) return;
    shotImage_ = jpegImage(640, 480);
    liveViewImage_ = jpegImage(640, 480);
    http_ = std::make_unique<httplib::Server>();
    // Replaces the socket options httplib would set by default. On Linux, SO_REUSEADDR permits a
    // quick rebind after an earlier run but still fails while another process listens on the port,
    // and startOnFreeAddress relies on that failure to move on.
    http_->set_socket_options([](int sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<void*>(&yes), sizeof(yes));
    });
    http_->set_keep_alive_timeout(1);
    http_->Get("/dd.xml", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        // The choice is made for each request, so setDeviceDescription takes effect at the next
        // fetch and an empty array brings the default back. The default is built from profile_
        // under the lock taken above.
        const QByteArray body = deviceDescriptionXml_.isEmpty() ? defaultDeviceDescription() : deviceDescriptionXml_;
        res.set_content(body.toStdString(), "text/xml");
    });
    // The URL has to be in place before the HTTP thread starts, so that the first description
    // served already carries it. It is published twice, in the device description and as property
    // 0xD278; the latter is appended after the profile's fill limit, so a list of 200 becomes 201.
    if (profile_.streamsLiveView) {
        const QString url = QStringLiteral("http://%1:%2/liveviewstream").arg(address_).arg(descriptionPort);
        profile_.liveViewUrl = url;
        profile_.properties << sonyptp::readOnly(0xD278, T::string, url);
    }
    // Datasets back to back, at about 50 a second, until the client leaves.
    http_->Get("/liveviewstream", [this](const httplib::Request&, httplib::Response& res) {
        // httplib calls this provider again for as long as it returns true, and one call sends one
        // dataset. A failed write means the client has gone. stopping_ is tested on both sides of
        // the pause so that an open stream does not hold up the destructor for long.
        res.set_chunked_content_provider("application/octet-stream", [this](size_t, httplib::DataSink& sink) {
            if (stopping_) return false;
            // Built before the lock below, because liveViewDataset takes mutex_ itself.
            const QByteArray dataset = liveViewDataset();
            {
                std::lock_guard lock(mutex_);
                ++liveViewFramesServed_;
            }
            if (!sink.write(dataset.constData(), size_t(dataset.size()))) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return !stopping_;
        });
    });
    http_->Get("/DigitalImagingDesc.xml", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        const QByteArray body = digitalImagingXml_.isEmpty() ? defaultDigitalImagingDescription() : digitalImagingXml_;
        res.set_content(body.toStdString(), "text/xml");
    });
    // Binding on the constructing thread makes a taken port known at once: the constructor returns
    // with httpListening_ still unset and no thread started. Otherwise it waits for the server to
    // run, so a caller that sees listening() true can connect straight away.
    if (!http_->bind_to_port(address_.toStdString(), descriptionPort)) return;
    httpThread_ = std::thread([this] { http_->listen_after_bind(); });
    httpListening_ = waitUntilServerRuns(*http_);
}

SonyPTPCameraSimulator::~SonyPTPCameraSimulator() {
    // The order matters. The flag ends live-view streams in progress, stop() ends the accept loop,
    // and only then can the join return. The thread uses this object, and destroying a std::thread
    // that is still joinable would terminate the process.
    stopping_ = true;
    if (http_) http_->stop();
    if (httpThread_.joinable()) httpThread_.join();
}

bool SonyPTPCameraSimulator::listening() const { return port() == ptpipPort && httpListening_; }

QUrl SonyPTPCameraSimulator::descriptionUrl() const {
    return QUrl(QStringLiteral("http://%1:%2/dd.xml").arg(address_).arg(descriptionPort));
}

std::shared_ptr<TWLSSDPService> SonyPTPCameraSimulator::ssdpService() const {
    const QByteArray packet = "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nLOCATION: " +
                              descriptionUrl().toString().toUtf8() +
                              "\r\nST: urn:schemas-sony-com:service:DigitalImaging:1\r\n"
                              "USN: uuid:00000000-0000-0010-8000-" + address_.toUtf8().toHex().right(12) +
                              "::urn:schemas-sony-com:service:DigitalImaging:1\r\n\r\n";
    return std::make_shared<TWLSSDPService>(packet);
}

// Sends the acknowledgement at a moment the test chooses, with the connection number, GUID and
// name held in the options.
void SonyPTPCameraSimulator::answerInitCommand() {
    sendRaw(Channel::Command, ptpip::initCommandAckPacket(options().connectionNumber, options().guid, options().name));
}

void SonyPTPCameraSimulator::refuseInitCommand() {
    QByteArray reason;
    ptpip::appendU32(reason, 0x2019);
    sendRaw(Channel::Command, ptpip::packet(ptpip::InitFail, reason));
}

void SonyPTPCameraSimulator::setDigitalImagingDescription(const QByteArray& xml) {
    std::lock_guard lock(mutex_);
    digitalImagingXml_ = xml;
}

void SonyPTPCameraSimulator::setDeviceDescription(const QByteArray& xml) {
    std::lock_guard lock(mutex_);
    deviceDescriptionXml_ = xml;
}

QByteArray SonyPTPCameraSimulator::defaultDeviceDescription() const {
    QByteArray live;
    // Without a URL the whole block is left out of the description rather than sent with an empty
    // element.
    if (profile_.liveViewUrl)
        live = "<av:X_ScalarWebAPI_DeviceInfo xmlns:av=\"urn:schemas-sony-com:av\"><av:X_ScalarWebAPI_ImagingDevice>"
               "<av:X_ScalarWebAPI_LiveView_URL>" + profile_.liveViewUrl->toUtf8() +
               "</av:X_ScalarWebAPI_LiveView_URL></av:X_ScalarWebAPI_ImagingDevice></av:X_ScalarWebAPI_DeviceInfo>";
    return "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device>"
           "<deviceType>urn:schemas-upnp-org:device:Basic:1</deviceType><friendlyName>" + profile_.modelName.toUtf8() +
           "</friendlyName><manufacturer>Sony Corporation</manufacturer><modelName>" + profile_.modelName.toUtf8() +
           "</modelName><UDN>uuid:00000000-0000-0010-8000-" + address_.toUtf8().toHex().right(12) + "</UDN>" + live +
           "<serviceList><service><serviceType>urn:schemas-sony-com:service:DigitalImaging:1</serviceType>"
           "<serviceId>urn:schemas-sony-com:serviceId:DigitalImaging</serviceId>"
           "<SCPDURL>/DigitalImagingDesc.xml</SCPDURL><controlURL>/upnp/control/DigitalImaging</controlURL>"
           "<eventSubURL></eventSubURL></service></serviceList></device></root>";
}

QByteArray SonyPTPCameraSimulator::defaultDigitalImagingDescription() const {
    return "<?xml version=\"1.0\"?><root><X_DigitalImagingDeviceInfo><X_DeviceInfo><X_ModelName>" +
           profile_.modelName.toUtf8() + "</X_ModelName><X_FirmwareVersion>" + profile_.firmwareVersion.toUtf8() +
           "</X_FirmwareVersion></X_DeviceInfo><X_ConnectionInfo><X_SSH_Support>" +
           QByteArray(profile_.sshSupport ? "Enable" : "disable") +
           "</X_SSH_Support></X_ConnectionInfo></X_DigitalImagingDeviceInfo></root>";
}

QByteArray SonyPTPCameraSimulator::jpegImage(int width, int height) {
    return AdaptableCameraSimulator::jpegImage(width, height);
}

// An empty array turns shooting off: the shutter control is still recorded, but no picture reaches
// the buffer and no buffer event is sent. A picture already in the buffer is not affected.
void SonyPTPCameraSimulator::setShotImage(const QByteArray& jpeg) {
    std::lock_guard lock(mutex_);
    shotImage_ = jpeg;
}

// Counts datasets from both routes, the HTTP stream and object 0xFFFFC002. The stream counts a
// dataset before writing it, so one that the client did not wait for is included.
int SonyPTPCameraSimulator::liveViewFramesServed() const {
    std::lock_guard lock(mutex_);
    return liveViewFramesServed_;
}

QByteArray SonyPTPCameraSimulator::liveViewDataset() const {
    std::lock_guard lock(mutex_);
    // This block adds up to 105 bytes: 71 up to the word list, 24 for its twelve words and 10
    // after it. It is sent only from version 300 on.
    DataWriter focus;
    focus.writeData(QByteArray(24, '\0')).writeU32(0).writeData(QByteArray(36, '\0')).writeU32(1).writeData(QByteArray(3, '\0'));
    for (quint16 word : {0, 0x0200, 0, 0, 0, 5000, 0, 5000, 0, 1000, 0, 1000}) focus.writeU16(word);
    focus.writeU16(0).writeU32(10000).writeU32(10000);
    const QByteArray block = profile_.version >= 300 ? focus.take() : QByteArray();
    DataWriter w;
    // The dataset opens with four 32-bit numbers, 16 bytes in all: image offset, image size, block
    // offset and block size. Version 300 gives 121, the JPEG size, 16 and 105; a lower version
    // gives 16, the JPEG size, 0 and 0. The block and the image follow in that order, so the
    // offsets depend on it.
    const quint32 imageOffset = 16 + quint32(block.size());
    w.writeU32(imageOffset).writeU32(quint32(liveViewImage_.size())).writeU32(block.isEmpty() ? 0 : 16).writeU32(quint32(block.size()));
    w.writeData(block).writeData(liveViewImage_);
    return w.take();
}

// Takes no lock, because handle and objectReply call it with mutex_ already held. A profile
// without 0xD215 is left as it is.
void SonyPTPCameraSimulator::setBufferState(quint16 state) {
    if (auto* d = const_cast<SonyPropertyDescription*>(find(0xD215))) d->value = QVariant::fromValue(state);
}

// Serves two handles, 0xFFFFC002 for the current live-view dataset and 0xFFFFC001 for the picture
// in the buffer. The second is valid only between a shot and the read that reaches its end;
// outside that time, and for other handles or a missing parameter (read as 0), the answer is code
// 0x2009.
SonyPTPCameraSimulator::Reply SonyPTPCameraSimulator::objectReply(const Request& request) {
    const quint32 handle = request.params.value(0);
    if (handle == 0xFFFFC002) {
        if (request.code == 0x1008) return Reply::ok();
        const QByteArray dataset = liveViewDataset();
        std::lock_guard lock(mutex_);
        ++liveViewFramesServed_;
        return Reply::withData(dataset);
    }
    std::lock_guard lock(mutex_);
    if (handle != 0xFFFFC001 || bufferImage_.isEmpty()) {
        Reply r;
        r.code = 0x2009;
        return r;
    }
    // Asking for the information leaves the picture in the buffer. The size is that of the
    // buffered JPEG, while 640 by 480, the file name and the time are constants whatever image was
    // set.
    if (request.code == 0x1008) {
        DataWriter w;
        w.writeU32(0x00010001).writeU16(0x3801).writeU16(0).writeU32(quint32(bufferImage_.size()));
        w.writeU16(0).writeU32(0).writeU32(0).writeU32(0);
        w.writeU32(640).writeU32(480).writeU32(24).writeU32(0).writeU16(0).writeU32(0).writeU32(0);
        w.writePTPString(QStringLiteral("DSC00001.JPG")).writePTPString(QStringLiteral("20261215T120000"));
        w.writePTPString(QString()).writePTPString(QString());
        return Reply::withData(w.take());
    }
    QByteArray data = bufferImage_;
    bool whole = true;
    if (request.code == 0x101B) {
        // The 64-bit type keeps offset plus length from wrapping. For a picture of 250000 bytes,
        // offset 0 and length 65536 leave the buffer filled; offset 200000 with the same length
        // returns the last 50000 bytes and, as 265536 is past the end, counts as the final part.
        // Earlier parts are not tracked, so reading the tail alone also empties the buffer.
        const qint64 offset = request.params.value(1), length = request.params.value(2);
        data = bufferImage_.mid(offset, length);
        whole = offset + length >= bufferImage_.size();
    }
    // data already holds the bytes, so clearing the buffer does not touch the reply. The state
    // changes before the event goes out, so that a host reading the properties in response finds
    // 0xD215 at 0.
    if (whole) {
        bufferImage_.clear();
        setBufferState(0);
        sendEvent(Channel::Event, 0xC203);
    }
    return Reply::withData(data);
}

QList<quint32> SonyPTPCameraSimulator::connectPhases() const {
    std::lock_guard lock(mutex_);
    return connectPhases_;
}

// Callers hold mutex_ both for the search and for as long as they use the pointer. The first match
// wins, and an unknown code gives nullptr.
const SonyPropertyDescription* SonyPTPCameraSimulator::find(quint16 code) const {
    for (const auto& d : profile_.properties)
        if (d.propertyCode.rawValue == code) return &d;
    return nullptr;
}

QVariant SonyPTPCameraSimulator::propertyValue(quint16 code) const {
    std::lock_guard lock(mutex_);
    const auto* d = find(code);
    return d ? d->value : QVariant();
}

// Changes the value silently: no event is sent and nothing is added to writes_, so the host
// notices only when it next reads the descriptions. An unknown code is ignored, and the type of
// the value is not checked against the property.
void SonyPTPCameraSimulator::setPropertyValue(quint16 code, const QVariant& value) {
    std::lock_guard lock(mutex_);
    if (auto* d = const_cast<SonyPropertyDescription*>(find(code))) d->value = value;
}

QList<std::pair<quint16, QVariant>> SonyPTPCameraSimulator::writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

QList<std::pair<quint16, QVariant>> SonyPTPCameraSimulator::controls() const {
    std::lock_guard lock(mutex_);
    return controls_;
}

int SonyPTPCameraSimulator::descriptionRequests() const {
    std::lock_guard lock(mutex_);
    return descriptionRequests_;
}

QByteArray SonyPTPCameraSimulator::deviceInfo() const {
    std::lock_guard lock(mutex_);
    DataWriter w;
    w.writeU16(100).writeU32(0x11).writeU16(100).writePTPString(QStringLiteral("sony.net/SEN_PRXY_MSG:1.0;")).writeU16(0);
    QList<quint16> ops{0x1001, 0x1002, 0x1003, 0x1008, 0x1009, 0x101B, 0x9202, 0x9205, 0x9207, 0x9209};
    // Index 6 puts the code right after 0x101B and before 0x9202. The switch affects only this
    // list; handle answers 0x9201 either way.
    if (profile_.remoteControl) ops.insert(6, 0x9201);
    auto list = [&w](const QList<quint16>& l) { w.writeArray<quint32>(l, [](DataWriter& d, quint16 v) { d.writeU16(v); }); };
    // The PTP DeviceInfo dataset fixes this order: operations, events, device properties, capture
    // formats, image formats. The empty fourth list must still be written, or the reader would
    // take the next one in its place.
    list(ops);
    list(profile_.events);
    list({0xD406, 0xD407});
    list({});
    list({0x3801, 0xB101});
    w.writePTPString(QStringLiteral("Sony Corporation")).writePTPString(profile_.modelName);
    w.writePTPString(profile_.firmwareVersion).writePTPString(QStringLiteral("00000000000000003282933003716843"));
    return w.take();
}

QByteArray SonyPTPCameraSimulator::descriptionsDataset() const {
    std::lock_guard lock(mutex_);
    const auto layout = profile_.version >= 300 ? SonyConnectionVersion::rcp3 : SonyConnectionVersion::rcp2;
    // The sonyptp:: qualifier is needed, as the bare name would find this member function instead
    // of the free one.
    return sonyptp::descriptionsDataset(profile_.properties, layout);
}

SonyPTPCameraSimulator::Reply SonyPTPCameraSimulator::handle(const Request& request) {
    switch (request.code) {
    case 0x1001:
        return Reply::withData(deviceInfo());
    case 0x9201: {
        std::lock_guard lock(mutex_);
        connectPhases_ << (request.params.isEmpty() ? 0 : request.params.first());
        // Each phase answers with eight zero bytes of data, as the α7S III does.
        return Reply::withData(QByteArray(8, '\0'));
    }
    case 0x9202: {
        std::lock_guard lock(mutex_);
        // Gathered from the current property list, so the codes announced here match those in the
        // descriptions dataset, including 0xD278 when the constructor added it.
        QList<quint16> codes;
        for (const auto& d : profile_.properties) codes << d.propertyCode.rawValue;
        return Reply::withData(sonyptp::extendedDeviceInfo(profile_.version, codes, profile_.controlCodes));
    }
    case 0x9209: {
        {
            // The inner scope releases mutex_ before descriptionsDataset locks it again.
            std::lock_guard lock(mutex_);
            ++descriptionRequests_;
        }
        return Reply::withData(descriptionsDataset());
    }
    case 0x9205: {
        const quint16 code = request.params.isEmpty() ? 0 : quint16(request.params.first());
        std::lock_guard lock(mutex_);
        auto* d = const_cast<SonyPropertyDescription*>(find(code));
        QVariant value;
        try {
            auto reader = DataReader(request.dataOut);
            // The property's own type decides how many bytes are read; a code missing from the
            // profile is read as one signed byte. Data too short for the type is refused with
            // 0x2002, and neither the log nor the value changes.
            value = PTP::readPTPValue(reader, d ? d->dataType : T::sInt8);
        } catch (const DataReaderError&) {
            Reply refused;
            refused.code = 0x2002;
            return refused;
        }
        writes_ << std::pair{code, value};
        // A write to an unknown code is recorded and accepted but changes nothing and sends no
        // event. The declared write type is not consulted, so a property made with readOnly, such
        // as 0xD25A, takes the new value too.
        if (d) {
            d->value = value;
            sendEvent(Channel::Event, 0xC203);
        }
        return Reply::ok();
    }
    case 0x9207: {
        // Controls carry a button state or a step: read by size.
        const quint16 code = request.params.isEmpty() ? 0 : quint16(request.params.first());
        const QByteArray& b = request.dataOut;
        QVariant value;
        // One byte is read as signed, so 0xFF is recorded as -1. A size other than 1, 2, 4 or 8
        // leaves the value invalid, and the control is still recorded and accepted.
        if (b.size() == 1) value = QVariant::fromValue(qint8(b[0]));
        else if (b.size() == 2) value = QVariant::fromValue(readU16(b, 0));
        else if (b.size() == 4) value = QVariant::fromValue(readU32(b, 0));
        else if (b.size() == 8) value = QVariant::fromValue(readU64(b, 0));
        std::lock_guard lock(mutex_);
        controls_ << std::pair{code, value};
        // This is the shot. The buffer gets its own copy, so a later setShotImage does not alter a
        // picture waiting for download, while a second shot replaces it. The state is set before
        // the event for the same reason as in objectReply.
        if (code == 0xD2C2 && value == QVariant::fromValue(quint16(2)) && !shotImage_.isEmpty()) {
            bufferImage_ = shotImage_;
            setBufferState(0x8001);
            sendEvent(Channel::Event, 0xC203);
        }
        auto* d = const_cast<SonyPropertyDescription*>(find(code));
        if (d && b.size() == 1 && d->propertySetType.enumeration()) {
            const auto& values = d->propertySetType.enumeration()->values;
            // Only the sign counts, and zero steps down. With 0x5007 at 280, index 2 of its list,
            // 1 selects 400 and 0xFF selects 200; a step past either end keeps the value, though
            // the event is still sent. A current value not in the list has index -1, so a step up
            // lands on the first entry and a step down does nothing.
            const qsizetype at = values.indexOf(d->value) + (qint8(b[0]) > 0 ? 1 : -1);
            if (at >= 0 && at < values.size()) d->value = values[at];
            sendEvent(Channel::Event, 0xC203);
        }
        return Reply::ok();
    }
    case 0x1008:
    case 0x1009:
    case 0x101B:
        return objectReply(request);
    default:
        return PTPIPCameraSimulator::handle(request);
    }
}

}  // namespace testsupport::sonyptp
