#pragma once
// A number of exposure stops, kept exactly in sixths of a stop so that thirds
// and halves survive every conversion and sum.

#include <QList>
#include <QString>
#include <compare>
#include <cstdint>
#include <optional>

namespace Exvara {

class TWLExposureStops {
public:
    // Fraction codes; also used as a bit mask by stopsBetween().
    enum Fraction : unsigned { None = 0, OneThird = 1, OneHalf = 2, TwoThirds = 4 };

    TWLExposureStops() = default;
    // Whole stops (magnitude), a fraction code and the sign. An unknown
    // fraction code counts as no fraction.
    TWLExposureStops(unsigned wholeStops, unsigned fraction, bool isNegative);

    // The nearest whole, third or half stop to `value`, rounded by magnitude.
    static TWLExposureStops stopsFromDecimalValue(double value);
    static TWLExposureStops fromSixths(int64_t sixths);

    int64_t sixths() const { return sixths_; }
    double approximateDecimalValue() const { return double(sixths_) / 6.0; }
    unsigned wholeStopsFromZero() const;
    // The fraction of the magnitude; sixths that are neither a third nor a
    // half (from adding a third to a half) report None.
    unsigned fraction() const;
    bool isNegative() const { return sixths_ < 0; }
    bool isZero() const { return sixths_ == 0; }

    TWLExposureStops stopsByAdding(const TWLExposureStops& other) const;
    TWLExposureStops stopsBySubtracting(const TWLExposureStops& other) const;
    TWLExposureStops negated() const;

    // Every value from `first` to `second` (inclusive, in that direction) that
    // is a whole stop or has one of the fractions in `including`.
    static QList<TWLExposureStops> stopsBetween(const TWLExposureStops& first, const TWLExposureStops& second,
                                                unsigned including);

    // Positions in tables of standard values: thirds counted from
    // `firstThird`, or halves by the whole stop below them from `firstHalf`.
    // None when this is neither a third nor a half, or lies outside the table.
    std::optional<size_t> thirdsIndex(int64_t firstThird, size_t count) const;
    std::optional<size_t> halvesIndex(int64_t firstHalf, size_t count) const;

    // "0", "+1", "-1/3", "+2 1/2".
    QString description() const;

    friend bool operator==(const TWLExposureStops&, const TWLExposureStops&) = default;
    friend std::strong_ordering operator<=>(const TWLExposureStops& a, const TWLExposureStops& b) {
        return a.sixths_ <=> b.sixths_;
    }

private:
    explicit TWLExposureStops(int64_t sixths) : sixths_(sixths) {}
    int64_t sixths_ = 0;
};

}  // namespace Exvara
