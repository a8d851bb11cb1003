/*
 * Forwards each call to a shared DataReader and replaces the failure of a read with a default
 * value. The position lives in that reader, so wrappers around the same one advance together.
 */
#pragma once
// The message-based face of DataReader: the same reader, but failures yield
// 0 for integers and none for buffers and strings instead of throwing.

#include "TarnwellCore/TransportHelpers/DataReader.h"

#include <memory>

namespace TarnwellCore {

class TWLDataReader {
public:
    explicit TWLDataReader(QByteArray data) : reader_(std::make_shared<DataReader>(std::move(data))) {}
    // Shares the given reader rather than copying it: reads made here also move the position seen
    // by its other holders.
    explicit TWLDataReader(std::shared_ptr<DataReader> reader) : reader_(std::move(reader)) {}

    const QByteArray& data() const { return reader_->data(); }
    qint64 offset() const { return reader_->offset(); }
    void setOffset(qint64 offset) { reader_->setOffset(offset); }
    void setOffsetTo(qint64 offset) { reader_->setOffsetTo(offset); }
    qint64 remaining() const { return reader_->remaining(); }
    bool isAtEnd() const { return reader_->isAtEnd(); }

    // A result of 0 can be a real zero byte or a failed read; check remaining() beforehand where
    // the difference matters.
    quint8 readOneByteUnsignedInt() { return reader_->tryReadOneByteInt<quint8>().value_or(0); }
    qint8 readOneByteSignedInt() { return reader_->tryReadOneByteInt<qint8>().value_or(0); }
    quint32 readFourByteLittleEndianUnsignedInt() { return reader_->tryReadFourByteLittleEndianUnsignedInt().value_or(0); }
    std::optional<QByteArray> readDataOfLength(qint64 length) { return reader_->tryReadData(length); }
    std::optional<QString> readPTPString() { return reader_->tryReadPTPString(); }

    const std::shared_ptr<DataReader>& reader() const { return reader_; }

private:
    std::shared_ptr<DataReader> reader_;
};

}  // namespace TarnwellCore
