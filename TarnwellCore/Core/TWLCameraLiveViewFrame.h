/*
 * Bundles a picture with its raw pixel data, histograms, focus areas and crop limits, and converts
 * positions between the sensor view and a rectangle such as the one a view draws in. Overlays go
 * from aspect to rectangle, clicks the other way.
 */
#pragma once
// One frame of live view. Rectangles and points of the frame are in its
// aspect: the coordinate space of the camera's whole sensor view.

#include "TarnwellCore/Core/TWLCameraLiveViewAFArea.h"
#include "TarnwellCore/Core/TWLLiveViewFramePixelFormat.h"
#include "TarnwellCore/Core/TWLUniversalOrientation.h"
#include "TarnwellCore/Core/TWLVideoFormatDescription.h"

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <memory>

namespace TarnwellCore {

class TWLCameraLiveViewFrame {
public:
    virtual ~TWLCameraLiveViewFrame() = default;

    virtual QDateTime dateProduced() const = 0;
    virtual QList<double> brightnessHistogramPlane() const = 0;
    virtual QList<double> redHistogramPlane() const = 0;
    virtual QList<double> greenHistogramPlane() const = 0;
    virtual QList<double> blueHistogramPlane() const = 0;
    virtual TWLUniversalOrientation orientation() const = 0;
    virtual double rollAngle() const = 0;
    // Interpret these bytes by rawPixelFormat and rawPixelSize, since the byte array itself tells
    // neither layout nor dimensions.
    virtual QByteArray rawPixelData() const = 0;
    virtual TWLLiveViewFramePixelFormat rawPixelFormat() const = 0;
    virtual TWLVideoFormatDescription rawPixelFormatDescription() const = 0;
    virtual QSizeF rawPixelSize() const = 0;
    virtual QRectF rawPixelCropRect() const = 0;
    // Null when decoding was skipped.
    virtual QImage image() const = 0;
    virtual QSizeF naturalImageSize() const = 0;
    virtual bool requiresImageResizeToAvoidDistortion() const = 0;
    virtual QSizeF aspect() const = 0;
    virtual QList<std::shared_ptr<TWLCameraLiveViewAFArea>> afAreas() const = 0;
    virtual QRectF zoomPreviewRect() const = 0;
    virtual QSizeF minimumCropSize() const = 0;
    virtual QRectF imageFrameInAspect() const = 0;
    virtual bool isZoomedIn() const = 0;
    virtual QRectF translateSubRectOfAspect(const QRectF& subRect, const QRectF& rect) const = 0;
    // Maps from the aspect into rect. With an aspect of 6000 by 4000 and a rect of 600 by 400 at
    // the origin, the centre (3000, 2000) becomes (300, 200).
    virtual QPointF translatePointInAspect(const QPointF& point, const QRectF& rect) const = 0;
    // The opposite direction: the point lies in rect and the result in the aspect.
    virtual QPointF pointInAspectTranslatedFromPoint(const QPointF& point, const QRectF& rect) const = 0;
    // The class is abstract, so a frame held by base pointer can be duplicated only through its
    // concrete class.
    virtual std::shared_ptr<TWLCameraLiveViewFrame> copy() const = 0;
};

}  // namespace TarnwellCore
