#pragma once
// The operator's viewer of the debug log.

class QWidget;

namespace tolva {

// A new read-only viewer of the log file opened in this process (empty when
// none is open yet); the caller shows it.
QWidget* logPreviewController(QWidget* parent = nullptr);

}  // namespace tolva
