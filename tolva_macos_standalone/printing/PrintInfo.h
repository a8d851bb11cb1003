#pragma once
// What a print job is: its kind of output and its name.

#include <QString>

namespace tolva {

struct PrintInfo {
    enum class OutputType { general, photo };
    OutputType outputType = OutputType::general;
    QString jobName;
};

}  // namespace tolva
