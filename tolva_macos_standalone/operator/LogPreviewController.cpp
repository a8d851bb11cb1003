/*
 * Fills a plain text view with the first item of the shared log holder, read once as UTF-8, so
 * lines logged later do not appear in it.
 */
#include "operator/LogPreviewController.h"

#include "support/LoggingStreamHolder.h"

#include <QFile>
#include <QPlainTextEdit>

namespace tolva {

QWidget* logPreviewController(QWidget* parent) {
    auto* view = new QPlainTextEdit(parent);
    view->setReadOnly(true);
    auto& holder = LoggingStreamHolder::shared();
    if (holder.numberOfPreviewItems() > 0) {
        QFile file(holder.previewItem(0)->toLocalFile());
        if (file.open(QIODevice::ReadOnly)) view->setPlainText(QString::fromUtf8(file.readAll()));
    }
    return view;
}

}  // namespace tolva
