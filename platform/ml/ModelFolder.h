#pragma once
// The folder of the program's machine-learning models.
#include <QString>

namespace platform::ml {

// TOLVA_MODEL_DIR from the environment when set; else "models" beside the
// executable when it exists; else the folder the bootstrap installs into.
QString modelFolder();

// The file's path in the model folder, empty when no such file is there.
QString modelFile(const QString& name);

}  // namespace platform::ml
