/*
 * Plays a Nikon body towards a PTP/IP client from state held in memory, which a test fills through
 * setters and the client changes through operations. The Profile fixes what the body claims to
 * support and stays as constructed; properties, objects, storages, queued events and live view
 * change while it runs. Requests reach handle, which tries a test's override first, then its own
 * switch, and passes the rest to the base class. Captures and property sets leave events in a
 * queue that the client's next event poll empties. nikonMutex_ guards the changing state and is
 * released before an override or the base class runs.
 */
#include "testsupport/ptpip/NikonCameraSimulator.h"

#include "TarnwellCore/TransportHelpers/DataWriter.h"
#include "testsupport/ptpip/PTPIPBytes.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>

namespace testsupport {

using TarnwellCore::DataWriter;
using ptpip::readU16;

namespace {
// Both ends are included: range(0x1001, 0x100F) gives 15 codes. The counter is wider than the
// codes because a 16-bit one would wrap from 0xFFFF to 0 and never end the loop when `to` is
// 0xFFFF.
QList<uint16_t> range(uint16_t from, uint16_t to) {
    QList<uint16_t> codes;
    for (uint32_t c = from; c <= to; ++c) codes.append(uint16_t(c));
    return codes;
}
// The operations both profiles start from; each then appends its own. The list goes out in
// DeviceInfo and also steers handle, which asks Profile::lists before answering some codes.
QList<uint16_t> standardOperations() {
    QList<uint16_t> ops = range(0x1001, 0x100F);
    ops << 0x1014 << 0x1015 << 0x1016 << 0x101B;
    ops << range(0x90C0, 0x90C4) << range(0x90C7, 0x90CF) << range(0x9201, 0x9207) << 0x9209 << 0x920A << 0x920B
        << 0x920C;
    return ops;
}
// Input for PropertyDesc::fromSummary, one property per line. The raw value is the number in the
// closing parentheses, or the bare number where there are none; the text before it is for display
// and is dropped. The line break after the opening quote makes an empty first line, which the
// parser skips.
const char* const z6Properties = R"(
0x5001:(read only) (type=0x2) Range [1 - 100, step 1] value: 100% (100)
0x5004:(readwrite) (type=0x2) Enumeration [0,1,2,3,4,5,6,7,8,9,10,11,12,13] value: JPEG Basic (0)
0x5005:(readwrite) (type=0x4) Enumeration [2,4,5,6,7,32784,32785,32786,32787,32790] value: Automatic (2)
0x5007:(read only) (type=0x4) Enumeration [400,450,500,560,630,710,800,900,1000,1100,1300,1400,1600,1800,2000,2200] value: f/4 (400)
0x500d:(read only) (type=0x6) Enumeration [1,2,3,4,5,6,8,10,12,15,20,25,31,40,50,62,80,100,125,166,200,250,333,400,500,666,769,1000,1250,1666,2000,2500,3333,4000,5000,6250,7692,10000,13000,16000,20000,25000,30000,40000,50000,60000,80000,100000,130000,150000,200000,250000,300000] value: 0.004 sec (400)
0x500e:(read only) (type=0x4) Enumeration [1,2,3,4,32784,32848,32849,32850] value: P (2)
0x500f:(readwrite) (type=0x4) Enumeration [50,64,80,100,125,160,200,250,320,400,500,640,800,1000,1250,1600,2000,2500,3200,4000,5000,6400,8000,10000,12800,16000,20000,25600,32000,40000,51200] value: ISO 160 (160)
0x5010:(readwrite) (type=0x3) Enumeration [-5000,-4666,-4333,-4000,-3666,-3333,-3000,-2666,-2333,-2000,-1666,-1333,-1000,-666,-333,0,333,666,1000,1333,1666,2000,2333,2666,3000,3333,3666,4000,4333,4666,5000] value: 0.0 stops (0)
0x5011:(readwrite) (type=0xffff) '20200509T082043'
0x5013:(readwrite) (type=0x4) Enumeration [1,2,32784,32785,32793] value: Single Shot (1)
0x5018:(readwrite) (type=0x4) Range [1 - 65535, step 1] value: 1
0x501c:(readwrite) (type=0x4) Enumeration [32784,32785,32791,32792,32793] value: Single Area (32784)
0xd061:(readwrite) (type=0x2) Enumeration [0,1,4] value: 4
0xd069:(readwrite) (type=0x2) Range [1 - 200, step 1] value: 200
0xd0a0:(readwrite) (type=0x2) Range [0 - 12, step 1] value: 5
0xd0a4:(read only) (type=0x6) 24576
0xd0b4:(readwrite) (type=0x6) Enumeration [50,64,80,100,125,160,200,250,320,400,500,640,800,1000,1250,1600,2000,2500,3200,4000,5000,6400,8000,10000,12800,16000,20000,25600,32000,40000,51200,64000,81200,102400,204800] value: 160
0xd0c0:(readwrite) (type=0x2) Range [0 - 1, step 1] value: Off (0)
0xd0e1:(read only) (type=0x2) Range [0 - 1, step 1] value: 1
0xd100:(read only) (type=0x6) Enumeration [73536,71936,70536,69536,68736,68036,67536,67136,66786,66536,66336,66176,66036,65936,65856,65786,65736,65696,65661,65636,65616,65596,65586,65576,65566,65561,65556,65551,65549,65546,65544,65542,65541,65540,65539,655385,65538,655376,655373,65537,851978,1048586,131073,1638410,196609,262145,327681,393217,524289,655361,851969,983041,1310721,1638401,1966081,4294967294] value: 65561
0xd101:(read only) (type=0x2) Range [0 - 1, step 1] value: No (0)
0xd10b:(readwrite) (type=0x2) Range [0 - 2, step 1] value: Card (0)
0xd1a2:(read only) (type=0x2) Range [0 - 1, step 1] value: No (0)
0xd1a6:(read only) (type=0x2) Enumeration [0,1] value: 0
0xd1ac:(readwrite) (type=0x2) Enumeration [1,2,3] value: 2
0xd1b1:(read only) (type=0x1) Range [-60 - 60, step 1] value: -5.0 stops (-60)
0xd1b3:(read only) (type=0x2) Range [0 - 1, step 1] value: Yes (1)
0xd1bd:(readwrite) (type=0x4) Enumeration [0,512,1024,2048] value: 0
0xd1f0:(readwrite) (type=0x2) Range [0 - 1, step 1] value: 0
0xd1f1:(read only) (type=0x6) Range [0 - 4294967295, step 1] value: 9751
0xd1a8:(read only) (type=0x6) Enumeration [73536,71936,70536,69536,68736,68036,67536,67136,66786,66536,66336,66176,66036,65936,65856,65786,65736,65696,65661,65636,65616,65596] value: 65596
0xd1a9:(read only) (type=0x4) Enumeration [0] value: 0
0xd1aa:(readwrite) (type=0x6) Enumeration [100,125,160,200,250,320,400,500,640,800,1000,1250,1600,2000,2500,3200,4000,5000,6400,8000,10000,12800,16000,20000,25600,32000,40000,51200,64000,81200,102400,204800] value: 100
0xd1ab:(read only) (type=0x3) Enumeration [-3000,-2666,-2333,-2000,-1666,-1333,-1000,-666,-333,0,333,666,1000,1333,1666,2000,2333,2666,3000] value: 0
)";
// Same line format, but with decimal commas in the display text: "f/3,5 (350)" still yields 350,
// since just the parenthesised number is read. There is no 0xd1a2 here, so on this profile
// starting live view has no status property to update.
const char* const d750Properties = R"(
0x5001:(read only) (type=0x2) Range [1 - 100, step 1] value: 60% (60)
0x5004:(readwrite) (type=0x2) Enumeration [0,1,2,4,5,6,7] value: 7
0x5005:(readwrite) (type=0x4) Enumeration [2,4,5,6,7,32784,32785,32786,32787] value: Automatic (2)
0x5007:(read only) (type=0x4) Enumeration [350,400,450,500,560,630,710,800,900,1000,1100,1300,1400,1600,1800,2000,2200] value: f/3,5 (350)
0x500e:(read only) (type=0x4) Enumeration [1,2,3,4,32784,32790,32792,32793,32848,32849] value: P (2)
0x500f:(readwrite) (type=0x4) Enumeration [50,64,80,100,125,160,200,250,320,400,500,640,800,1000,1250,1600,2000,2500,3200,4000,5000,6400,8000,10000,12800,16000,20000,25600,51200] value: ISO 200 (200)
0x5010:(readwrite) (type=0x3) Enumeration [-5000,-4666,-4333,-4000,-3666,-3333,-3000,-2666,-2333,-2000,-1666,-1333,-1000,-666,-333,0,333,666,1000,1333,1666,2000,2333,2666,3000,3333,3666,4000,4333,4666,5000] value: 0,0 stops (0)
0x5011:(readwrite) (type=0xffff) '20141203T211048'
0x5013:(read only) (type=0x4) Enumeration [1,2,32784,32785,32786,32790,32792] value: Single Shot (1)
0x5018:(readwrite) (type=0x4) Range [1 - 100, step 1] value: 1
0x501c:(readwrite) (type=0x4) Enumeration [2,32784,32785,32786,32787,32788,32789] value: Closest Subject (32785)
0xd061:(readwrite) (type=0x2) Enumeration [0,2,3,4] value: 0
0xd069:(readwrite) (type=0x2) Range [1 - 100, step 1] value: 100
0xd0a0:(readwrite) (type=0x2) Range [0 - 6, step 1] value: 0
0xd0c0:(readwrite) (type=0x2) Range [0 - 1, step 1] value: Off (0)
0xd0e1:(read only) (type=0x2) Range [0 - 1, step 1] value: 1
0xd100:(read only) (type=0x6) Enumeration [69536,68736,68036,67536,67136,66786,66536,66336,66176,66036,65936,65856,65786,65736,65696,65661,65636,65616,65596,65586,65576,65566,65561] value: 65561
0xd101:(read only) (type=0x2) Range [0 - 1, step 1] value: No (0)
0xd10b:(readwrite) (type=0x2) Range [0 - 2, step 1] value: Card (0)
0xd1b1:(read only) (type=0x1) Range [-60 - 60, step 1] value: 0,0 stops (0)
0xd1b3:(read only) (type=0x2) Range [0 - 1, step 1] value: Yes (1)
0xd1a3:(readwrite) (type=0x2) Range [0 - 7, step 1] value: 0
)";

// A picture of the simulator's own for live view: grey with a lighter centre.
QByteArray liveViewPicture(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(90, 90, 90));
    // The painter is a temporary that ends with this statement, so painting is finished before the
    // image is saved below. For 640 x 424 the light rectangle is 320 x 212 at (160, 106), a
    // quarter in from the left and top.
    QPainter(&image).fillRect(QRect(QPoint(0, 0), size / 2).translated(size.width() / 4, size.height() / 4), QColor(200, 200, 200));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return jpeg;
}

// These codes are what DeviceInfo announces. Nothing checks a queued event against them, so
// queueEvent can also deliver a code the profile does not list.
QList<uint16_t> standardEvents() {
    QList<uint16_t> events = range(0x4001, 0x400A);
    events << 0x400C << 0x400D << 0xC101 << 0xC102 << 0xC105;
    return events;
}
}  // namespace

NikonCameraSimulator::Profile NikonCameraSimulator::Profile::z6() {
    Profile p;
    p.model = QStringLiteral("Z 6");
    p.version = QStringLiteral("V1.00");
    p.serialNumber = QStringLiteral("00000000000000000000000006001234");
    p.operations = standardOperations();
    // The last code of the range 0x9414 to 0x941C is what lets handle answer 0x941C for this body.
    // 0x940B is left out, so that operation goes on to the base class here.
    p.operations << 0x920F << 0x9400 << range(0x9402, 0x9406) << 0x940C << range(0x9414, 0x941C) << 0x9420 << 0x9421
                 << range(0x9423, 0x9426) << 0x9428 << 0x9431 << 0x9432 << range(0x9520, 0x9523);
    p.events = standardEvents();
    p.events << 0xC108 << 0xC10A << 0xC10B << 0xC10C << 0xC10E << range(0xC120, 0xC123) << 0xC700;
    // Must supply every property the body has: this call fills both code lists as well as the
    // descriptions, and the constructor builds the live property table from the latter.
    p.setDescriptions(PropertyDesc::fromSummary(QString::fromUtf8(z6Properties)));
    return p;
}

NikonCameraSimulator::Profile NikonCameraSimulator::Profile::d750() {
    Profile p;
    p.model = QStringLiteral("D750");
    p.version = QStringLiteral("V1.00f");
    p.serialNumber = QStringLiteral("00000000000000000000000001234567");
    p.operations = standardOperations();
    p.operations << 0x9400 << range(0x9402, 0x9410);  // 0x940B, no 0x941C
    p.events = standardEvents();
    p.setDescriptions(PropertyDesc::fromSummary(QString::fromUtf8(d750Properties)));
    return p;
}

// Splits the codes at 0xD000, so 0x5007 goes to the DeviceInfo list and 0xD1A2 to the one answered
// by 0x90CA. Both lists are cleared first, so a second call replaces the properties instead of
// adding to them. Order and duplicates are kept as given.
void NikonCameraSimulator::Profile::setDescriptions(const QList<PropertyDesc>& list) {
    descriptions = list;
    properties.clear();
    vendorProperties.clear();
    for (const auto& d : list) (d.code >= 0xD000 ? vendorProperties : properties).append(d.code);
}

// Matches the head of each line for code, access and type, then reads the remainder according to
// the type. A line whose head does not match is skipped without notice, and that includes codes in
// upper-case hex or of other than four digits.
QList<NikonCameraSimulator::PropertyDesc> NikonCameraSimulator::PropertyDesc::fromSummary(const QString& lines) {
    static const QRegularExpression head(QStringLiteral("^0x([0-9a-f]{4}):\\((readwrite|read only)\\) \\(type=0x([0-9a-f]+)\\)\\s*(.*)$"));
    static const QRegularExpression range(QStringLiteral("^Range \\[(-?\\d+) - (-?\\d+), step (-?\\d+)\\]"));
    static const QRegularExpression enumeration(QStringLiteral("^Enumeration \\[([-0-9,]*)\\]"));
    // Anchored at the end of the line, so numbers inside the brackets of a range or enumeration
    // are not taken for the value. "value: -5.0 stops (-60)" fills the first group with -60;
    // "value: 4" has no parentheses and fills the second with 4.
    static const QRegularExpression value(QStringLiteral("value: (?:.*\\((-?\\d+)\\)|(-?\\d+))\\s*$"));
    QList<PropertyDesc> out;
    for (const QString& line : lines.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const auto m = head.match(line);
        if (!m.hasMatch()) continue;
        PropertyDesc d;
        d.code = uint16_t(m.captured(1).toUInt(nullptr, 16));
        d.readWrite = m.captured(2) == QLatin1String("readwrite");
        d.dataType = uint16_t(m.captured(3).toUInt(nullptr, 16));
        const QString rest = m.captured(4);
        // 0xFFFF is PTP's string type. Its value is the text between the first two single quotes,
        // and it keeps form 0.
        if (d.dataType == 0xFFFF) {
            d.text = rest.section(QLatin1Char('\''), 1, 1);
        } else if (const auto r = range.match(rest); r.hasMatch()) {
            // The form numbers are the ones dataset writes to the wire, so they cannot be
            // renumbered freely.
            d.form = 1;
            // 64-bit parsing is needed because unsigned 32-bit limits such as 4294967295 do not
            // fit a signed 32-bit integer.
            d.minimum = r.captured(1).toLongLong(), d.maximum = r.captured(2).toLongLong(), d.step = r.captured(3).toLongLong();
        } else if (const auto e = enumeration.match(rest); e.hasMatch()) {
            d.form = 2;
            for (const QString& v : e.captured(1).split(QLatin1Char(','), Qt::SkipEmptyParts)) d.values.append(v.toLongLong());
        }
        if (d.dataType != 0xFFFF) {
            // Without a "value:" part the whole remainder is read as the number. Text that is no
            // number gives 0 there, as toLongLong returns 0 on failure.
            if (const auto v = value.match(rest); v.hasMatch())
                d.current = (v.captured(1).isEmpty() ? v.captured(2) : v.captured(1)).toLongLong();
            else
                d.current = rest.trimmed().toLongLong();  // a bare value: "24576"
        }
        out.append(d);
    }
    return out;
}

namespace {
// A property value in the description's data type, little-endian.
void writeValue(DataWriter& w, uint16_t dataType, int64_t value, const QString& text) {
    // Byte widths for the integer types 1 to 8, where odd codes are signed and even ones unsigned.
    // A type outside that range, other than the string type, has width 0 and writes nothing.
    static const int sizes[] = {1, 1, 2, 2, 4, 4, 8, 8};
    if (dataType == 0xFFFF) {
        w.writePTPString(text);
        return;
    }
    const int n = dataType >= 1 && dataType <= 8 ? sizes[dataType - 1] : 0;
    // Lowest byte first, and the cast to unsigned keeps the two's complement bits of negative
    // numbers. Type 4 with 400 (0x0190) gives 90 01; type 3 with -5000 gives 78 EC.
    for (int i = 0; i < n; ++i) w.writeU8(uint8_t(uint64_t(value) >> (8 * i)));
}
}  // namespace

QByteArray NikonCameraSimulator::PropertyDesc::valueBytes() const {
    DataWriter w;
    writeValue(w, dataType, current, text);
    return w.take();
}

// Fields must keep this order, because a reader finds each one by the width of those before it. On
// the Z 6 profile 0x5007 takes 44 bytes: 5 of head, two 2-byte values, the form byte, a 2-byte
// count and 16 values of 2 bytes.
QByteArray NikonCameraSimulator::PropertyDesc::dataset() const {
    DataWriter w;
    w.writeU16(code).writeU16(dataType).writeU8(readWrite ? 1 : 0);
    // For a string property the number passed in is ignored and the text is written, so the same
    // two calls below serve both kinds.
    auto number = [&](int64_t v) { writeValue(w, dataType, v, text); };
    // The first is the factory default and the second the current value. No separate default is
    // kept, so the reported default follows each set.
    number(current);
    number(current);
    // A string has no range or enumeration, so its dataset ends with form 0.
    if (dataType == 0xFFFF) {
        w.writeU8(0);
        return w.take();
    }
    w.writeU8(uint8_t(form));
    if (form == 1) number(minimum), number(maximum), number(step);
    if (form == 2) {
        w.writeU16(uint16_t(values.size()));
        for (int64_t v : values) number(v);
    }
    return w.take();
}

NikonCameraSimulator::NikonCameraSimulator(const QString& address, Profile profile, Options options)
    : PTPIPCameraSimulator([&] {
          // Runs while the base class is being built, which comes before any member is
          // initialised. That order matters: profile.model is read here, and profile is moved from
          // right afterwards.
          options.address = QHostAddress(address);
          // An options name still at "Simulated Camera" gives way to the model, such as "Z 6"; any
          // other name is kept.
          if (options.name == QLatin1String("Simulated Camera")) options.name = profile.model;
          return options;
      }()),
      profile_(std::move(profile)) {
    // Reads profile_ and not the parameter, which has been moved from by now. The map is the copy
    // that changes at run time; the list in the profile stays as it was.
    for (const auto& d : profile_.descriptions) descriptions_[d.code] = d;
}

// Hands out a copy, so the caller can go on using it without the lock while requests change the
// original.
std::optional<NikonCameraSimulator::PropertyDesc> NikonCameraSimulator::property(uint16_t code) const {
    std::lock_guard lock(nikonMutex_);
    const auto it = descriptions_.find(code);
    if (it == descriptions_.end()) return std::nullopt;
    return it->second;
}

// Adds the property or replaces it whole. Unlike a client's 0x1016 it ignores refuseSets and
// queues no 0x4006 event. The code lists in DeviceInfo and the 0x90CA answer come from the profile
// and do not follow.
void NikonCameraSimulator::setProperty(const PropertyDesc& description) {
    std::lock_guard lock(nikonMutex_);
    descriptions_[description.code] = description;
}

void NikonCameraSimulator::removeProperty(uint16_t code) {
    std::lock_guard lock(nikonMutex_);
    descriptions_.erase(code);
}

// The sizes come from the stored bytes, while the thumbnail format and all pixel dimensions are
// constants, whatever the data holds. Format 0x3001, a folder, sets the association type to 1. The
// capture date serves as both creation and modification date.
QByteArray NikonCameraSimulator::Object::objectInfo() const {
    DataWriter w;
    w.writeU32(storageId).writeU16(format).writeU16(isProtected ? 1 : 0).writeU32(uint32_t(data.size()));
    w.writeU16(0x3808).writeU32(uint32_t(thumbnail.size())).writeU32(160).writeU32(120).writeU32(6048).writeU32(4024);
    w.writeU32(24).writeU32(parent).writeU16(format == 0x3001 ? 1 : 0).writeU32(0).writeU32(0);
    w.writePTPString(name).writePTPString(captureDate).writePTPString(captureDate).writePTPString(QString());
    return w.take();
}

// Every field offset counts from `base`. Layout A puts 8 bytes ahead of the fields, so the default
// headerLength of 384 gives 392 bytes before the JPEG; layout B has no such prefix and is 384
// bytes in all. The last field written is at offset 60, so a nonzero headerLength has to be at
// least 61.
QByteArray NikonCameraSimulator::liveViewPayload(const QByteArray& jpeg, QSize jpegSize, quint32 headerLength, QSize whole,
                                                 QRect visible, quint8 rotation, quint32 movieMillisecondsLeft, bool recording) {
    const bool layoutB = headerLength == 0;
    QByteArray header(layoutB ? 384 : qsizetype(headerLength) + 8, '\0');
    const qsizetype base = layoutB ? 0 : 8;
    // Big-endian, unlike the datasets elsewhere in this simulator. Just the low 16 bits of `v` are
    // kept.
    auto be16 = [&](qsizetype at, quint32 v) {
        header[base + at] = char(v >> 8);
        header[base + at + 1] = char(v);
    };
    // Layout A opens with its length, 00 00 01 80 for 384. Layout B opens with width and height,
    // which for 640 x 424 read as the word 0x028001A8, so the first word tells the two apart.
    if (!layoutB) {
        header[0] = char(headerLength >> 24), header[1] = char(headerLength >> 16);
        header[2] = char(headerLength >> 8), header[3] = char(headerLength);
    }  // layout B: the first word is the JPEG size, above 2048
    be16(0, jpegSize.width()), be16(2, jpegSize.height());
    be16(4, whole.width()), be16(6, whole.height());
    be16(8, visible.width()), be16(10, visible.height());
    // QRect::center rounds down because the right edge is x + width - 1. A width of 6000 from 0
    // gives 2999, and adding 1 yields the true middle, 3000.
    be16(12, visible.center().x() + 1), be16(14, visible.center().y() + 1);
    // Constants that do not follow the arguments; 3000 and 2000 are the centre of the default
    // visible rectangle.
    be16(16, 600), be16(18, 400), be16(20, 3000), be16(22, 2000);
    header[base + 29] = char(rotation);
    header[base + 40] = char(2);
    // One 32-bit number in two halves, high half first: 90000 is 0x00015F90 and is written as 0001
    // and 5F90.
    be16(56, movieMillisecondsLeft >> 16), be16(58, movieMillisecondsLeft & 0xFFFF);
    header[base + 60] = char(recording ? 1 : 0);
    return header + jpeg;
}

// Replaces the whole list. Objects are kept apart from it, so those on a storage that is gone stay
// until they are removed.
void NikonCameraSimulator::setStorages(const QList<Storage>& storages) {
    std::lock_guard lock(nikonMutex_);
    storages_ = storages;
}

// The handle is the key: adding a second object under the same one replaces the first. No event is
// queued, so a test that wants the client told has to call queueEvent with 0x4002 as well.
void NikonCameraSimulator::addObject(const Object& object) {
    std::lock_guard lock(nikonMutex_);
    objects_[object.handle] = object;
}

// Takes the object away even if it is protected, unlike a client's 0x100B, and queues no event. An
// unknown handle changes nothing.
void NikonCameraSimulator::removeObject(uint32_t handle) {
    std::lock_guard lock(nikonMutex_);
    objects_.erase(handle);
}

// Counts just the 0x101B requests; reads made with 0x9400 do not appear. Parameter 0 is the object
// handle, so offset and length are 1 and 2.
QList<std::pair<uint32_t, uint32_t>> NikonCameraSimulator::partialReads() const {
    QList<std::pair<uint32_t, uint32_t>> reads;
    for (const auto& r : requests())
        if (r.code == 0x101B) reads.append({r.params.value(1), r.params.value(2)});
    return reads;
}

// The size is written into the live-view header as given and is not read from the JPEG. An empty
// JPEG brings back the simulator's own picture at the next request.
void NikonCameraSimulator::setLiveViewJPEG(const QByteArray& jpeg, QSize size) {
    std::lock_guard lock(nikonMutex_);
    liveViewJPEG_ = jpeg;
    liveViewSize_ = size;
}

bool NikonCameraSimulator::liveViewRunning() const {
    std::lock_guard lock(nikonMutex_);
    return liveView_;
}

// The shot is a template that stays in force for all later releases. Its handle and name are
// overwritten on each one.
void NikonCameraSimulator::recordShotsOnRelease(const Object& shot) {
    std::lock_guard lock(nikonMutex_);
    releaseShot_ = shot;
}

// Replaces whatever answers are left. With {0x2019, 0x2019} the client is told twice that the
// device is busy, and the third 0x90C8 gets the default reply.
void NikonCameraSimulator::setDeviceReadyAnswers(const QList<uint16_t>& codes) {
    std::lock_guard lock(nikonMutex_);
    deviceReadyAnswers_ = codes;
}

// Stays in force for every later set of this property, and is looked up before the property
// itself, so it also works for a code the camera does not have.
void NikonCameraSimulator::refuseSets(uint16_t code, uint16_t response) {
    std::lock_guard lock(nikonMutex_);
    refusedSets_[code] = response;
}

void NikonCameraSimulator::setPairingCode(const QList<uint8_t>& digits) {
    std::lock_guard lock(nikonMutex_);
    pairingCode_ = digits;
}

QList<uint32_t> NikonCameraSimulator::pairingResults() const {
    std::lock_guard lock(nikonMutex_);
    return pairingResults_;
}

void NikonCameraSimulator::queueEvent(uint16_t code, const QList<uint32_t>& params) {
    std::lock_guard lock(nikonMutex_);
    events_.append({code, params});
}

void NikonCameraSimulator::overrideOperation(uint16_t code, Handler handler) {
    std::lock_guard lock(nikonMutex_);
    overrides_[code] = std::move(handler);
}

// The list is copied once so that begin and end belong to the same container.
int NikonCameraSimulator::requestCount(uint16_t code) const {
    const auto all = requests();
    return int(std::count_if(all.begin(), all.end(), [code](const Request& r) { return r.code == code; }));
}

// Takes no lock, as profile_ is not changed after construction. Vendor property codes are left out
// here; a client gets them from 0x90CA.
QByteArray NikonCameraSimulator::deviceInfoDataset() const {
    DataWriter w;
    w.writeU16(100).writeU32(0x0A).writeU16(110).writePTPString(QStringLiteral("Microsoft.com/DeviceServices: 1.0")).writeU16(0);
    // A 32-bit count followed by 16-bit codes, so an empty list is still four bytes.
    auto list = [&w](const QList<uint16_t>& codes) {
        w.writeU32(quint32(codes.size()));
        for (uint16_t c : codes) w.writeU16(c);
    };
    list(profile_.operations);
    list(profile_.events);
    list(profile_.properties);
    list({0x3801, 0x3808});  // capture formats
    list({0x3801, 0x3001, 0x3808});
    w.writePTPString(profile_.manufacturer).writePTPString(profile_.model).writePTPString(profile_.version)
        .writePTPString(profile_.serialNumber);
    return w.take();
}

// A case either returns its answer or breaks out of the switch, which passes the request to the
// base class. To make a body lack an operation, leave it out of the profile and let its case break
// when Profile::lists says no.
PTPIPCameraSimulator::Reply NikonCameraSimulator::handle(const Request& request) {
    Handler override;
    {
        // The handler is copied under the lock and called after it is released. std::mutex is not
        // recursive, so a handler that calls queueEvent or setProperty would otherwise block on
        // itself.
        std::lock_guard lock(nikonMutex_);
        if (auto it = overrides_.find(request.code); it != overrides_.end()) override = it->second;
    }
    if (override) {
        // Opening and closing a session still pass through the base class, so its own handling of
        // them takes place. Its reply is dropped and the client gets the override's.
        if (request.code == 0x1002 || request.code == 0x1003) PTPIPCameraSimulator::handle(request);
        return override(request);
    }
    switch (request.code) {
    case 0x1001:
        return Reply::withData(deviceInfoDataset());
    case 0x90CA: {
        DataWriter w;
        w.writeU32(quint32(profile_.vendorProperties.size()));
        for (uint16_t c : profile_.vendorProperties) w.writeU16(c);
        return Reply::withData(w.take());
    }
    case 0x90C2:
        return Reply::ok();
    case 0x9209:
    case 0x1004: {
        // Tested before the lock is taken; the break leaves for the base class.
        if (!profile_.lists(request.code)) break;
        std::lock_guard lock(nikonMutex_);
        DataWriter w;
        w.writeU32(uint32_t(storages_.size()));
        for (const auto& st : storages_) w.writeU32(st.id);
        return Reply::withData(w.take());
    }
    case 0x1005: {
        std::lock_guard lock(nikonMutex_);
        for (const auto& st : storages_)
            if (st.id == request.params.value(0)) {
                DataWriter w;
                // Type, file system and the last number, 9751, are fixed; that last one does not
                // follow freeSpace.
                w.writeU16(0x0004).writeU16(0x0003).writeU16(st.access).writeU64(st.capacity).writeU64(st.freeSpace).writeU32(9751);
                w.writePTPString(st.description).writePTPString(st.label);
                return Reply::withData(w.take());
            }
        Reply r;
        r.code = 0x2008;  // invalid storage id
        return r;
    }
    case 0x1007: {
        std::lock_guard lock(nikonMutex_);
        const uint32_t storage = request.params.value(0), parent = request.params.value(2);
        DataWriter w;
        QList<uint32_t> handles;
        // A parent of 0xFFFFFFFF asks for the top level, which objects here mark with parent 0.
        // The map is ordered by key, so handles come out ascending.
        for (const auto& [handle, o] : objects_)
            if (o.storageId == storage && (o.parent == parent || (parent == 0xFFFFFFFF && o.parent == 0))) handles.append(handle);
        w.writeU32(uint32_t(handles.size()));
        for (uint32_t h : handles) w.writeU32(h);
        return Reply::withData(w.take());
    }
    // These operations all take the object handle as parameter 0, so one lookup serves them. An
    // unknown handle is answered with 0x2009 before anything else about the operation is looked
    // at.
    case 0x1008:
    case 0x1009:
    case 0x100A:
    case 0x101B:
    case 0x9400:
    case 0x9421:
    case 0x90C4:
    case 0x940B:
    case 0x9803:
    case 0x100B: {
        std::lock_guard lock(nikonMutex_);
        const auto it = objects_.find(request.params.value(0));
        if (it == objects_.end()) {
            Reply r;
            r.code = 0x2009;  // invalid object handle
            return r;
        }
        const Object& o = it->second;
        switch (request.code) {
        case 0x1008: return Reply::withData(o.objectInfo());
        case 0x1009: return Reply::withData(o.data);
        case 0x100A: return Reply::withData(o.thumbnail);
        case 0x101B:
        // mid cuts the read at the end of the data: of 10 bytes, offset 8 and length 4 return 2,
        // and an offset past the end returns none.
        case 0x9400: return Reply::withData(o.data.mid(request.params.value(1), request.params.value(2)));
        // Eight bytes for the size, where objectInfo has room for four.
        case 0x9421: return Reply::withData(DataWriter().writeU64(uint64_t(o.data.size())).take());
        case 0x90C4: return Reply::withData(o.thumbnail);
        case 0x940B: {
            // Leaves the inner switch only; the break after it then leaves the outer one, and the
            // lock is released on the way to the base class.
            if (!profile_.lists(0x940B)) break;
            return Reply::withData(o.thumbnail);
        }
        case 0x9803: {
            const uint16_t property = uint16_t(request.params.value(1));
            if (!o.properties.contains(property)) {
                Reply r;
                r.code = 0xA801;  // object property not supported
                return r;
            }
            return Reply::withData(DataWriter().writeU32(o.properties.value(property)).take());
        }
        case 0x100B: {
            if (o.isProtected) {
                Reply r;
                r.code = 0x200F;  // access denied
                return r;
            }
            // Ends the life of the object that `o` refers to, so the protection check has to come
            // first and `o` must not be used after this.
            objects_.erase(it);
            return Reply::ok();
        }
        default: break;
        }
        break;
    }
    case 0x9201:
    case 0x9202: {
        std::lock_guard lock(nikonMutex_);
        liveView_ = request.code == 0x9201;
        // Keeps the status property in step with the flag if the body has one. The change queues
        // no event.
        if (auto status = descriptions_.find(0xD1A2); status != descriptions_.end()) status->second.current = liveView_ ? 1 : 0;
        return Reply::ok();
    }
    case 0x9203:
    case 0x9431: {
        std::lock_guard lock(nikonMutex_);
        if (!liveView_) {
            Reply r;
            r.code = 0xA00B;  // not in live view
            return r;
        }
        // The picture is drawn at the first request that needs it and then kept, so later frames
        // are the same bytes.
        if (liveViewJPEG_.isEmpty()) {
            liveViewSize_ = QSize(640, 424);
            liveViewJPEG_ = liveViewPicture(liveViewSize_);
        }
        return Reply::withData(liveViewPayload(liveViewJPEG_, liveViewSize_));
    }
    case 0x9207:
    case 0x90C0:
    case 0x90CB:
    case 0x100E: {
        // The shot goes on the card; the camera says so, then that the capture is complete.
        std::lock_guard lock(nikonMutex_);
        // Without a recorded shot the release still succeeds and reports completion, but no object
        // appears.
        if (releaseShot_) {
            Object o = *releaseShot_;
            // One above the highest handle, which is the map's last key. If 3 is the highest and
            // gets deleted, the next shot is 3 again.
            o.handle = objects_.empty() ? 1 : objects_.rbegin()->first + 1;
            // Padded to at least four digits: handle 7 becomes DSC_0007.JPG, and 12345 keeps all
            // five.
            o.name = QStringLiteral("DSC_%1.JPG").arg(o.handle, 4, 10, QLatin1Char('0'));
            objects_[o.handle] = o;
            // Queued before the completion event and under the same lock, so a poll finds both or
            // neither, with the object first.
            events_.append({0x4002, {o.handle}});
        }
        events_.append({0x400D, QList<uint32_t>{}});
        return Reply::ok();
    }
    case 0x1006: {
        std::lock_guard lock(nikonMutex_);
        const uint32_t storage = request.params.value(0);
        const auto count = std::count_if(objects_.begin(), objects_.end(), [storage](const auto& entry) {
            // Storage 0xFFFFFFFF stands for all storages.
            return storage == 0xFFFFFFFF || entry.second.storageId == storage;
        });
        return Reply::ok({uint32_t(count)});
    }
    case 0x100C:
    case 0x100D:
        // The card takes no files from a host (read-only with deletion).
        return Reply::withCode(0x200E);
    case 0x100F: {
        std::lock_guard lock(nikonMutex_);
        // Clears everything on that storage, protected objects included. The event below is queued
        // even if nothing was there to remove.
        std::erase_if(objects_, [&](const auto& entry) { return entry.second.storageId == request.params.value(0); });
        events_.append({0x400C, {request.params.value(0)}});
        return Reply::ok();
    }
    case 0x1015: {
        std::lock_guard lock(nikonMutex_);
        const auto it = descriptions_.find(uint16_t(request.params.value(0)));
        if (it == descriptions_.end()) return Reply::withCode(0x200A);
        return Reply::withData(it->second.valueBytes());
    }
    // Accepted without any effect, provided the profile lists the code. 0x9414, for one, succeeds
    // on the Z 6 profile and goes to the base class on the D750 one.
    case 0x90C3:
    case 0x90CC:
    case 0x90CF:
    case 0x90C9:
    case 0x90CD:
    case 0x90CE:
    case 0x920F:
    case 0x9402:
    case 0x9403:
    case 0x9404:
    case 0x9405:
    case 0x9406:
    case 0x940C:
    case 0x9414:
    case 0x9415:
    case 0x9416:
    case 0x9417:
    case 0x9418:
    case 0x9419:
    case 0x941A:
    case 0x941B:
    case 0x9420:
    case 0x9423:
    case 0x9424:
    case 0x9425:
    case 0x9426:
    case 0x9428:
    case 0x9432:
    case 0x9520:
    case 0x9521:
    case 0x9522:
    case 0x9523:
        if (!profile_.lists(request.code)) break;
        return Reply::ok();
    // Accepted without effect and without a look at the profile; all seven are in
    // standardOperations.
    case 0x90C1:
    case 0x9206:
    case 0x920C:
    case 0x920A:
    case 0x920B:
    case 0x9204:
    case 0x9205:
        return Reply::ok();
    case 0x90C8: {
        std::lock_guard lock(nikonMutex_);
        Reply r;
        // Each request uses up one prepared answer from the front. With none left the reply keeps
        // its default code.
        if (!deviceReadyAnswers_.isEmpty()) r.code = deviceReadyAnswers_.takeFirst();
        return r;
    }
    case 0x1014: {
        std::lock_guard lock(nikonMutex_);
        const auto it = descriptions_.find(uint16_t(request.params.value(0)));
        if (it == descriptions_.end()) {
            Reply r;
            r.code = 0x200A;  // device property not supported
            return r;
        }
        return Reply::withData(it->second.dataset());
    }
    case 0x1016: {
        std::lock_guard lock(nikonMutex_);
        const uint16_t code = uint16_t(request.params.value(0));
        Reply r;
        // The refusal comes first and returns early, so the value stays as it was and no event is
        // queued.
        if (auto refused = refusedSets_.find(code); refused != refusedSets_.end()) {
            r.code = refused->second;
            return r;
        }
        const auto it = descriptions_.find(code);
        if (it == descriptions_.end()) {
            r.code = 0x200A;
            return r;
        }
        PropertyDesc& d = it->second;
        if (d.dataType == 0xFFFF) {
            const QByteArray& b = request.dataOut;
            QString text;
            // Byte 0 is the string's character count and is skipped; the text ends at the zero
            // unit or where no full pair of bytes is left. 03 41 00 42 00 00 00 gives "AB".
            for (qsizetype i = 1; i + 1 < b.size(); i += 2) {
                const uint16_t u = readU16(b, i);
                if (u == 0) break;
                text.append(QChar(u));
            }
            d.text = text;
        } else {
            uint64_t v = 0;
            // Starts at the highest byte and shifts down to the first, so 78 EC becomes 0xEC78. At
            // most 8 bytes are used, and an empty data phase leaves 0.
            for (qsizetype i = std::min<qsizetype>(request.dataOut.size(), 8) - 1; i >= 0; --i)
                v = (v << 8) | uint8_t(request.dataOut[i]);
            const qsizetype n = request.dataOut.size();
            const bool isSigned = d.dataType & 1;
            // Extends the sign for the odd, signed types: for 0xEC78 in two bytes bit 15 is set,
            // the upper 48 bits are filled and the result is -5000. The bounds on n keep both
            // shifts within 0 to 63, as a shift by 64 or by a negative count is undefined.
            if (isSigned && n > 0 && n < 8 && (v >> (8 * n - 1)) & 1) v |= ~uint64_t(0) << (8 * n);
            d.current = int64_t(v);
        }
        // Queued for each accepted set, even when the new value equals the old one.
        events_.append({0x4006, {code}});
        return r;
    }
    case 0x952B: {
        std::lock_guard lock(nikonMutex_);
        DataWriter w;
        // The count takes 32 bits and each digit one byte, so the default code 1 2 3 4 makes eight
        // bytes.
        w.writeU32(quint32(pairingCode_.size()));
        for (uint8_t d : pairingCode_) w.writeU8(d);
        return Reply::withData(w.take());
    }
    case 0x935A: {
        std::lock_guard lock(nikonMutex_);
        pairingResults_.append(request.params.value(0));
        return Reply::ok();
    }
    // Two formats for one queue, so an event fetched by either operation is gone for the other.
    // For a release that recorded a shot, 0x90C7 answers 14 bytes (2 + 6 + 6) and 0x941C answers
    // 16 (4 + 8 + 4).
    case 0x90C7:
    case 0x941C: {
        if (request.code == 0x941C && !profile_.lists(0x941C)) break;
        std::lock_guard lock(nikonMutex_);
        DataWriter w;
        if (request.code == 0x90C7) {
            w.writeU16(quint16(events_.size()));
            // Every entry has exactly one parameter in this format: an event without any sends 0,
            // and parameters after the first are dropped.
            for (const auto& [code, params] : events_) w.writeU16(code).writeU32(params.value(0));
        } else {
            w.writeU32(quint32(events_.size()));
            for (const auto& [code, params] : events_) {
                w.writeU16(code).writeU16(quint16(params.size()));
                for (uint32_t p : params) w.writeU32(p);
            }
        }
        // Done under the same lock as the writing above, so an event queued meanwhile waits for
        // the next poll and is not lost.
        events_.clear();
        return Reply::withData(w.take());
    }
    default:
        break;
    }
    // Reached with nikonMutex_ released, since each lock ends with the block of its case.
    return PTPIPCameraSimulator::handle(request);
}

}  // namespace testsupport
