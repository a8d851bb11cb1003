#pragma once
// The universal value protocols live with the exposure values (Exvara), which
// adopt them; the library uses them under its own namespace.

#include "Exvara/TWLUniversalExposurePropertyValue.h"
#include "Exvara/TWLUniversalPropertyValue.h"
#include "Exvara/TWLValueArchive.h"

namespace TarnwellCore {

using Exvara::TWLComparisonResult;
using Exvara::TWLExposureStops;
using Exvara::TWLUniversalExposurePropertyValue;
using Exvara::TWLUniversalPropertyValue;
using Exvara::TWLValueArchive;

}  // namespace TarnwellCore
