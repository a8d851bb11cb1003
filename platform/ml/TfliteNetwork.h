#pragma once
// A float TensorFlow Lite network run by the program's own kernels. Loading
// reads the model with a verifying reader, checks every operator and shape,
// and refuses anything it cannot run with a ModelError; running then never
// reads outside a tensor. Tensors are NHWC with a batch of one.
#include <QByteArray>
#include <QString>
#include <memory>
#include <stdexcept>
#include <vector>

namespace platform::ml {

class ModelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TfliteNetwork {
public:
    // Throws ModelError for an unreadable file, a malformed model or an
    // operator kind, type or shape that the kernels do not cover.
    static std::unique_ptr<TfliteNetwork> fromFile(const QString& path);
    static std::unique_ptr<TfliteNetwork> fromBytes(const QByteArray& bytes);
    ~TfliteNetwork();

    // Shape of the single input and the single output, e.g. {1, 256, 256, 3}.
    const std::vector<int>& inputShape() const;
    const std::vector<int>& outputShape() const;

    // The input tensor to fill before run(), inputShape's element count long.
    float* input();
    // Runs every operator in order; the result stays valid until the next run.
    const std::vector<float>& run();

    struct Impl;

private:
    explicit TfliteNetwork(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::ml
