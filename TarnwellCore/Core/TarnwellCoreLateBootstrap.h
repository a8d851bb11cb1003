#pragma once

namespace TarnwellCore {

class TarnwellCoreLateBootstrap {
public:
    // Lets through error and warning messages only.
    static void setupLogging();
};

}  // namespace TarnwellCore
