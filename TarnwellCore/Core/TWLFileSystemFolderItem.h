/*
 * Extends a file system item with children that are loaded on request, plus flags that tell
 * whether loading is running or done.
 */
#pragma once

#include "TarnwellCore/Core/TWLFileSystemItem.h"

#include <QList>

namespace TarnwellCore {

class TWLFileSystemFolderItem : public virtual TWLFileSystemItem {
public:
    // None until loaded.
    virtual std::optional<QList<std::shared_ptr<TWLFileSystemItem>>> children() const = 0;
    virtual bool childrenLoaded() const = 0;
    virtual bool childrenLoading() const = 0;
    virtual void loadChildren(TWLErrorCompletion completionHandler) = 0;
};

}  // namespace TarnwellCore
