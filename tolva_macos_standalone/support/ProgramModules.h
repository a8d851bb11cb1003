#pragma once
// The program's modules: parts kept out of the program's own binary so that
// the libraries they use load on first use, not at every start. A module is
// looked for beside the program, then in the folder the build puts modules in.

#include <QString>

namespace tolva {

// The module's path, empty when it is in neither place.
QString programModuleFile(const QString& fileName);

// Loads the module (once; it is never unloaded) and resolves its entry
// function; null, with `error` set, when either cannot be done. Any thread.
void* loadProgramModule(const QString& fileName, const char* entryName, QString* error = nullptr);

// The table of functions a module's entry (`const Api* entry()`) gives;
// null, with `error` set, when the module cannot be loaded.
template <class Api>
const Api* programModuleApi(const char* fileName, const char* entryName, QString* error = nullptr) {
    using Entry = const Api* (*)();
    const auto entry = reinterpret_cast<Entry>(loadProgramModule(QString::fromLatin1(fileName), entryName, error));
    return entry ? entry() : nullptr;
}

}  // namespace tolva
