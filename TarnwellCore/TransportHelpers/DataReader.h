#pragma once
// A cursor over an immutable byte buffer. Every read checks, before it
// touches a byte, that the whole field lies inside the buffer: a negative
// offset, an offset past the end or a field that does not fit is refused
// with DataReaderError::Code::outOfBounds and the offset left unchanged.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <exception>
#include <optional>
#include <type_traits>

namespace TarnwellCore {

class DataReader {
public:
    class DataReaderError : public std::exception {
    public:
        enum class Code { outOfBounds = 0, unreadableData = 1 };
        explicit DataReaderError(Code code) : code_(code) {}
        Code code() const { return code_; }
        const char* what() const noexcept override;

    private:
        Code code_;
    };

    explicit DataReader(QByteArray data) : data_(std::move(data)) {}
    // A reader over bytes it does not own or copy; they must outlive it.
    static DataReader over(QByteArrayView bytes) {
        return DataReader(QByteArray::fromRawData(bytes.data(), bytes.size()));
    }

    const QByteArray& data() const { return data_; }
    qint64 offset() const { return offset_; }
    // Any value is accepted; reads from a bad offset fail.
    void setOffset(qint64 offset) { offset_ = offset; }
    void setOffsetTo(qint64 offset) { offset_ = offset; }
    // Negative when the offset has been set past the end.
    qint64 remaining() const { return qint64(data_.size()) - offset_; }
    bool isAtEnd() const { return offset_ >= qint64(data_.size()); }

    // Fixed-width reads; T is one of the 8, 16, 32 or 64-bit integer types
    // and picks width and signedness (signed forms are two's complement).
    template <class T> T readOneByteInt() { return readLittleEndian<T, 1>(); }
    template <class T> T readTwoByteLittleEndianInt() { return readLittleEndian<T, 2>(); }
    template <class T> T readFourByteLittleEndianInt() { return readLittleEndian<T, 4>(); }
    template <class T> T readEightByteLittleEndianInt() { return readLittleEndian<T, 8>(); }
    quint16 readTwoByteBigEndianUnsignedInt();
    quint32 readFourByteBigEndianUnsignedInt();

    template <class T> std::optional<T> tryReadOneByteInt() { return attempt([this] { return readOneByteInt<T>(); }); }
    std::optional<quint8> tryReadOneByteUnsignedInt() { return tryReadOneByteInt<quint8>(); }
    std::optional<quint32> tryReadFourByteLittleEndianUnsignedInt() {
        return attempt([this] { return readFourByteLittleEndianInt<quint32>(); });
    }

    // A copy of the next length bytes.
    QByteArray readData(qint64 length);
    std::optional<QByteArray> tryReadData(qint64 length) { return attempt([&] { return readData(length); }); }

    // A PTP string: a count byte of UTF-16 code units (terminator included),
    // then the units, little-endian. Zero characters at both ends are dropped.
    QString readPTPString();
    std::optional<QString> tryReadPTPString() { return attempt([this] { return readPTPString(); }); }

    // Throws outOfBounds unless [offset, offset + length) lies inside the
    // data; 64-bit arithmetic, no overflow for any argument.
    void checkAvailable(qint64 length) const;

private:
    template <class T, int N>
    T readLittleEndian() {
        static_assert(std::is_integral_v<T> && sizeof(T) == N);
        checkAvailable(N);
        const auto* p = reinterpret_cast<const unsigned char*>(data_.constData()) + offset_;
        std::make_unsigned_t<T> v = 0;
        for (int i = N - 1; i >= 0; --i) v = std::make_unsigned_t<T>((v << 8) | p[i]);
        offset_ += N;
        return static_cast<T>(v);
    }
    template <class F>
    static auto attempt(F&& f) -> std::optional<decltype(f())> {
        try {
            return f();
        } catch (const DataReaderError&) {
            return std::nullopt;
        }
    }

    QByteArray data_;
    qint64 offset_ = 0;
};

using DataReaderError = DataReader::DataReaderError;

}  // namespace TarnwellCore
