/*
 * Does exposure arithmetic in whole sixths of a stop, the smallest unit that holds both thirds and
 * halves exactly. Each way in clamps the count to a symmetric limit, so sums, differences and
 * negation stay within 64 bits. Conversions from decimals snap to whole, third and half stops, but
 * sums may land on other sixths, which fraction() and description() treat differently.
 */
#include "Exvara/TWLExposureStops.h"

#include <algorithm>
#include <cmath>

namespace Exvara {

namespace {

// Far beyond any exposure; keeps sums of clamped values from overflowing.
constexpr int64_t kLimit = int64_t(1) << 40;

int64_t clamp(int64_t sixths) { return std::clamp(sixths, -kLimit, kLimit); }

int64_t sixthsOfFraction(unsigned fraction) {
    switch (fraction) {
    case TWLExposureStops::OneThird: return 2;
    case TWLExposureStops::OneHalf: return 3;
    case TWLExposureStops::TwoThirds: return 4;
    default: return 0;
    }
}

}  // namespace

TWLExposureStops::TWLExposureStops(unsigned wholeStops, unsigned fraction, bool isNegative) {
    const int64_t magnitude = int64_t(wholeStops) * 6 + sixthsOfFraction(fraction);
    sixths_ = clamp(isNegative ? -magnitude : magnitude);
}

TWLExposureStops TWLExposureStops::fromSixths(int64_t sixths) { return TWLExposureStops(clamp(sixths)); }

TWLExposureStops TWLExposureStops::stopsFromDecimalValue(double value) {
    // NaN becomes the upper limit, which the range checks of the value classes then refuse.
    if (std::isnan(value)) return TWLExposureStops(kLimit);
    const double magnitude = std::fabs(value);
    // Catches infinities and huge values before the cast to int64_t, which would be undefined for
    // them.
    if (magnitude >= double(kLimit / 6)) return TWLExposureStops(value < 0 ? -kLimit : kLimit);
    const double whole = std::floor(magnitude);
    const double rest = magnitude - whole;
    // Nearest of 0, 1/3, 1/2, 2/3 and 1, in sixths.
    static constexpr int64_t candidates[] = {0, 2, 3, 4, 6};
    int64_t best = 0;
    double bestDistance = 2.0;
    for (int64_t c : candidates) {
        const double d = std::fabs(rest - double(c) / 6.0);
        // The small margin lets the earlier, smaller candidate win a tie: a rest of 5/6 is as far
        // from 2/3 as from 1 and gives 2/3.
        if (d < bestDistance - 1e-12) {
            bestDistance = d;
            best = c;
        }
    }
    // Rounding works on the magnitude, so both signs behave alike: -1.4 leaves 0.4, nearest to
    // 1/3, giving 6 + 2 = 8 and then -8. A rest of 0.95 picks 6 and carries into the next whole
    // stop.
    const int64_t sixths = int64_t(whole) * 6 + best;
    return TWLExposureStops(value < 0 ? -sixths : sixths);
}

unsigned TWLExposureStops::wholeStopsFromZero() const {
    // The clamp limit is more whole stops than 32 bits hold, hence the cap. The sign is dropped.
    return unsigned(std::min<int64_t>(std::llabs(sixths_) / 6, UINT32_MAX));
}

// 1/6 and 5/6 have no constant and give None: 1/3 + 1/2 is 5 sixths and reports no fraction, so
// whole stops plus fraction do not always rebuild the value.
unsigned TWLExposureStops::fraction() const {
    switch (std::llabs(sixths_) % 6) {
    case 2: return OneThird;
    case 3: return OneHalf;
    case 4: return TwoThirds;
    default: return None;
    }
}

TWLExposureStops TWLExposureStops::stopsByAdding(const TWLExposureStops& other) const {
    return TWLExposureStops(clamp(sixths_ + other.sixths_));
}

TWLExposureStops TWLExposureStops::stopsBySubtracting(const TWLExposureStops& other) const {
    return TWLExposureStops(clamp(sixths_ - other.sixths_));
}

// Needs no clamp because the limits are symmetric.
TWLExposureStops TWLExposureStops::negated() const { return TWLExposureStops(-sixths_); }

// Lists stops from first towards second, descending if second is smaller. Whole stops always
// count, while including is a bit mask of the fractions wanted: 0 to +1 with OneThird and
// TwoThirds gives 0, 2, 4 and 6 sixths. An end that is not on the chosen grid is left out.
QList<TWLExposureStops> TWLExposureStops::stopsBetween(const TWLExposureStops& first, const TWLExposureStops& second,
                                                       unsigned including) {
    // A guard against absurd spans: no camera offers more than this.
    constexpr int64_t kMaxSpan = 6 * 64;
    QList<TWLExposureStops> result;
    const int64_t step = first.sixths_ <= second.sixths_ ? 1 : -1;
    // A span of exactly 64 stops still passes; a wider one gives an empty list.
    if (std::llabs(second.sixths_ - first.sixths_) > kMaxSpan) return result;
    for (int64_t s = first.sixths_;; s += step) {
        const int64_t rest = std::llabs(s) % 6;
        const bool wanted = rest == 0 || (rest == 2 && (including & OneThird)) || (rest == 3 && (including & OneHalf)) ||
                            (rest == 4 && (including & TwoThirds));
        if (wanted) result.append(TWLExposureStops(s));
        // Tested after the append, so second itself can be listed and equal ends give at most one
        // entry.
        if (s == second.sixths_) break;
    }
    return result;
}

std::optional<size_t> TWLExposureStops::thirdsIndex(int64_t firstThird, size_t count) const {
    // An odd count of sixths is not a multiple of a third.
    if (sixths_ % 2 != 0) return std::nullopt;
    const int64_t index = sixths_ / 2 - firstThird;
    if (index < 0 || index >= int64_t(count)) return std::nullopt;
    return size_t(index);
}

std::optional<size_t> TWLExposureStops::halvesIndex(int64_t firstHalf, size_t count) const {
    if (std::llabs(sixths_) % 6 != 3) return std::nullopt;
    // Taking off the half first leaves an exact multiple of 6, so the division finds the whole
    // stop below for negative values too: -3 gives -1, not 0.
    const int64_t index = (sixths_ - 3) / 6 - firstHalf;
    if (index < 0 || index >= int64_t(count)) return std::nullopt;
    return size_t(index);
}

// Names all sixths, including the 1/6 and 5/6 that fraction() reports as None. -8 reads "-1 1/3"
// and 3 reads "+1/2", without a leading 0.
QString TWLExposureStops::description() const {
    if (sixths_ == 0) return QStringLiteral("0");
    const QString sign = sixths_ < 0 ? QStringLiteral("-") : QStringLiteral("+");
    const unsigned whole = wholeStopsFromZero();
    QString fractionText;
    switch (std::llabs(sixths_) % 6) {
    case 1: fractionText = QStringLiteral("1/6"); break;
    case 2: fractionText = QStringLiteral("1/3"); break;
    case 3: fractionText = QStringLiteral("1/2"); break;
    case 4: fractionText = QStringLiteral("2/3"); break;
    case 5: fractionText = QStringLiteral("5/6"); break;
    default: break;
    }
    if (fractionText.isEmpty()) return sign + QString::number(whole);
    if (whole == 0) return sign + fractionText;
    return sign + QString::number(whole) + QLatin1Char(' ') + fractionText;
}

}  // namespace Exvara
