/*
 * Opens the face-parsing model through the separately loaded face module and runs it on face
 * images, turning the module's error strings into FaceParsingError.
 */
#include "imaging/FaceParsing.h"

#include "imaging/faces/FaceModule.h"
#include "platform/ml/ModelFolder.h"
#include "support/ProgramModules.h"

namespace tolva {

QString faceParsing::bundledModelURL() { return platform::ml::modelFile(modelFileName); }

faceParsing::faceParsing(const QString& path)
{
    // bundledModelURL gives an empty path when the model file is absent, so that case stops here,
    // before the module is loaded.
    if (path.isEmpty()) throw FaceParsingError("faceParsing: no model file " + modelFileName.toStdString());
    QString loadError;
    const auto* module = programModuleApi<faces::Api>(faces::moduleFileName, faces::moduleEntryName, &loadError);
    if (!module) throw FaceParsingError("faceParsing: cannot load the face module: " + loadError.toStdString());
    std::string error;
    model = module->openParser(path.toStdString(), error);
    if (!model) throw FaceParsingError("faceParsing: " + error);
}

faceParsing::~faceParsing() = default;

std::optional<platform::ml::MultiArray> faceParsing::prediction(const QImage& face)
{
    if (face.isNull()) throw FaceParsingError("faceParsing: empty face image");
    std::string error;
    auto map = model->predict(face, inputSide, error);
    // Only error text means a failed run; an empty map without it is passed on as none.
    if (!error.empty()) throw FaceParsingError("faceParsing: " + error);
    return map;
}

}  // namespace tolva
