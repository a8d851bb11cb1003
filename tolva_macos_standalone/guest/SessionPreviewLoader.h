#pragma once
// Shows a guest session's media in a preview view: a photo session with a
// template shows its collage (rendered off the main thread), any other
// session its latest preview picture. The content is a picture view tagged
// 100 that fills the preview view, replacing the one it held.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

namespace tolva {

class GuestSession;

// `done` runs on the main queue with the content view (none when the
// preview view went away or there was nothing to show).
void loadSessionPreview(const std::shared_ptr<GuestSession>& session, QWidget* into, bool fullsizeCollage,
                        std::function<void(QWidget* content)> done);

}  // namespace tolva
