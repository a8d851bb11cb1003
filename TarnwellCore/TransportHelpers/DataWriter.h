#pragma once
// The writing twin of DataReader: appends little-endian integers, raw bytes,
// UTF-16 text, PTP strings and counted arrays to a growing byte buffer. Every
// PTP and PTP/IP encoder builds its bytes through it.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <cstdint>
#include <type_traits>

namespace TarnwellCore {

class DataWriter {
public:
    DataWriter() = default;
    explicit DataWriter(qsizetype reserve) { data_.reserve(reserve); }

    const QByteArray& data() const { return data_; }
    QByteArray take() { return std::move(data_); }
    qsizetype size() const { return data_.size(); }

    // Fixed-width writes; T picks the width (1, 2, 4 or 8 bytes).
    template <class T>
    DataWriter& writeLittleEndian(T value) {
        static_assert(std::is_integral_v<T>);
        auto v = static_cast<std::make_unsigned_t<T>>(value);
        char bytes[sizeof(T)];
        for (std::size_t i = 0; i < sizeof(T); ++i) bytes[i] = char((v >> (8 * i)) & 0xFF);
        data_.append(bytes, qsizetype(sizeof(T)));
        return *this;
    }
    DataWriter& writeU8(quint8 v) { return writeLittleEndian(v); }
    DataWriter& writeU16(quint16 v) { return writeLittleEndian(v); }
    DataWriter& writeU32(quint32 v) { return writeLittleEndian(v); }
    DataWriter& writeU64(quint64 v) { return writeLittleEndian(v); }

    DataWriter& writeData(QByteArrayView bytes) {
        data_.append(bytes);
        return *this;
    }

    // The UTF-16 code units of text, little-endian, then a zero unit when asked.
    DataWriter& writeUtf16LittleEndian(const QString& text, bool zeroTerminated);

    // A PTP string: a count byte of UTF-16 units (terminator included), the
    // units and the terminator; the empty text is a single zero count byte.
    // The caller keeps the text within 254 units.
    DataWriter& writePTPString(const QString& text);

    // u32 values one after another, without a count.
    DataWriter& writeU32Values(const QList<quint32>& values) {
        for (quint32 v : values) writeU32(v);
        return *this;
    }

    // An array: its element count as Count (u16 in PTP data types, u32 in
    // datasets), then each element written by writeElement(*this, element).
    template <class Count, class List, class F>
    DataWriter& writeArray(const List& list, F&& writeElement) {
        writeLittleEndian(Count(list.size()));
        for (const auto& element : list) writeElement(*this, element);
        return *this;
    }

private:
    QByteArray data_;
};

}  // namespace TarnwellCore
