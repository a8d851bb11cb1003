/*
 * Finds the person in a frame and lays frames over a background. A frame is shrunk into the input
 * buffer of one of two networks, the network's output is copied out as probabilities, and the
 * matte is those probabilities as bytes, stretched to the frame's size. Compositing stands apart
 * and uses no network.
 */
#include "platform/ml/PersonSegmenter.h"

#include "platform/ml/ModelFolder.h"
#include "platform/ml/TfliteNetwork.h"

#include <QDebug>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace platform::ml {

PersonSegmenter::PersonSegmenter(const QString& modelPath, const QString& landscapeModelPath)
    : square_(TfliteNetwork::fromFile(modelPath))
{
    if (!landscapeModelPath.isEmpty()) landscape_ = TfliteNetwork::fromFile(landscapeModelPath);
    for (const TfliteNetwork* net : {square_.get(), landscape_.get()}) {
        if (!net) continue;
        const auto& in = net->inputShape();
        const auto& out = net->outputShape();
        // The network's loader has checked that the input has four dimensions, but not the output,
        // so the output's rank is tested before its dimensions are read.
        if (in[3] != 3 || out.size() != 4 || out[1] != in[1] || out[2] != in[2] || out[3] != 1)
            throw ModelError("model refused: a segmentation model takes RGB and gives one channel at its input size");
    }
}

PersonSegmenter::~PersonSegmenter() = default;

std::shared_ptr<PersonSegmenter> PersonSegmenter::standard()
{
    const QString square = modelFile(squareModelName);
    if (square.isEmpty()) {
        qInfo().noquote() << "PersonSegmenter: no model" << squareModelName << "in" << modelFolder();
        return nullptr;
    }
    try {
        // A missing landscape file gives an empty path, and the square model then serves alone. A
        // landscape file that is refused costs both models.
        return std::make_shared<PersonSegmenter>(square, modelFile(landscapeModelName));
    } catch (const ModelError& error) {
        qWarning().noquote() << "PersonSegmenter:" << error.what();
        return nullptr;
    }
}

cv::Mat PersonSegmenter::probabilities(const cv::Mat& frame)
{
    CV_Assert(frame.type() == CV_8UC3 || frame.type() == CV_8UC4);
    // Held until the result is copied, because the networks' input and output buffers are reused
    // by each call.
    std::lock_guard lock(mutex_);
    // 1920×1080 gives 3840 > 3240 and takes the landscape model; 1024×768 gives 2048 < 2304 and
    // takes the square one.
    TfliteNetwork* net = landscape_ && frame.cols * 2 > frame.rows * 3 ? landscape_.get() : square_.get();
    const int h = net->inputShape()[1], w = net->inputShape()[2];
    // Area averaging, halving first while the frame is over twice the input:
    // the halving step is the cheap exact one.
    cv::Mat small = frame;
    while (small.cols >= 4 * w && small.rows >= 4 * h) cv::resize(small, small, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
    // For an input 256 wide and 144 high, a 1920×1080 frame is halved once to 960×540, below the
    // 1024×576 limit, and this step does the rest.
    cv::resize(small, small, cv::Size(w, h), 0, 0, cv::INTER_AREA);
    // The models take RGB with each component scaled to 0..1.
    cv::Mat input(h, w, CV_32FC3, net->input());
    cv::Mat rgb;
    cv::cvtColor(small, rgb, frame.channels() == 4 ? cv::COLOR_BGRA2RGB : cv::COLOR_BGR2RGB);
    // The size and type already match, so this writes straight into the network's input instead of
    // allocating.
    rgb.convertTo(input, CV_32FC3, 1.0 / 255.0);
    const std::vector<float>& out = net->run();
    // Cloned because the next run overwrites the network's output.
    return cv::Mat(h, w, CV_32FC1, const_cast<float*>(out.data())).clone();
}

std::optional<cv::Mat> PersonSegmenter::personMatte(const cv::Mat& frame)
{
    const cv::Mat p = probabilities(frame);
    double maxValue = 0;
    cv::minMaxLoc(p, nullptr, &maxValue);
    // The threshold only decides whether there is a matte; weaker pixels keep their values in it.
    if (maxValue < 0.5) return std::nullopt;
    // To bytes at the model's size, then stretched: less to move than floats.
    cv::Mat small, matte;
    p.convertTo(small, CV_8UC1, 255.0);
    cv::resize(small, matte, frame.size(), 0, 0, cv::INTER_LINEAR);
    return matte;
}

void PersonSegmenter::compositeOverBackground(const cv::Mat& frame, const cv::Mat& matte, const cv::Mat& background, cv::Mat& out)
{
    CV_Assert(frame.type() == CV_8UC4 && background.type() == CV_8UC4 && matte.type() == CV_8UC1);
    CV_Assert(frame.size() == matte.size() && frame.size() == background.size());
    out.create(frame.size(), CV_8UC4);
    // The matte spread to four bytes a pixel, so that the mix runs over
    // contiguous bytes (and vectorises).
    std::vector<uint32_t> alpha(size_t(frame.cols));
    for (int y = 0; y < frame.rows; ++y) {
        const uchar* m = matte.ptr<uchar>(y);
        // The multiplication repeats the byte: 0x80 becomes 0x80808080.
        for (int x = 0; x < frame.cols; ++x) alpha[size_t(x)] = uint32_t(m[x]) * 0x01010101u;
        const uchar* a = reinterpret_cast<const uchar*>(alpha.data());
        const uchar* f = frame.ptr<uchar>(y);
        const uchar* b = background.ptr<uchar>(y);
        uchar* o = out.ptr<uchar>(y);
        const int n = 4 * frame.cols;
        for (int i = 0; i < n; ++i) {
            // Rounded division by 255 of the mix.
            const uint32_t v = uint32_t(f[i]) * a[i] + uint32_t(b[i]) * (255u - a[i]) + 128u;
            // Frame 200, background 100 and matte 128 give v = 38428; v >> 8 is 150, and (38428 +
            // 150) >> 8 is 150, as is 38300 / 255 rounded.
            o[i] = uchar((v + (v >> 8)) >> 8);
        }
    }
}

}  // namespace platform::ml
