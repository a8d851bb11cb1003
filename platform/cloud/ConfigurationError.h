#pragma once
#include <QString>
#include <stdexcept>

namespace platform::cloud {

// Thrown when an app's configuration file is missing or cannot be read.
class ConfigurationError : public std::runtime_error {
public:
    explicit ConfigurationError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

}  // namespace platform::cloud
