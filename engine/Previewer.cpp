/*
 * Keeps one process-wide window factory behind a mutex and lets each previewer make its window
 * from it at the first frame. Making, feeding and dropping the window all go through RunEvent.
 * Once a frame cannot be shown, the previewer stops trying for good.
 */
#include "engine/Previewer.h"

#include <mutex>

#include "media/FFUtils.h"
#include "media/MainThreadDispatcher.h"

namespace {
std::mutex FactoryMutex;
TPreviewWindowFactory Factory;
}  // namespace

void SetPreviewWindowFactory(TPreviewWindowFactory factory) {
  std::lock_guard lock(FactoryMutex);
  Factory = std::move(factory);
}

TPreviewer::~TPreviewer() { Close(); }

void TPreviewer::Close() {
  if (Window) RunEvent(true, [this] { Window.reset(); });
}

bool TPreviewer::Show(const TBitmap24& frame, int64_t timeUs) {
  if (Unavailable) return false;
  bool shown = false;
  RunEvent(true, [&] {
    if (!Window) {
      TPreviewWindowFactory factory;
      {
        std::lock_guard lock(FactoryMutex);
        // The factory is copied under the lock and called after it is released, so a slow factory
        // never holds FactoryMutex.
        factory = Factory;
      }
      if (factory) Window = factory(frame.Width, frame.Height);
    }
    if (!Window || Window->closed()) return;
    Window->setCaption(FormatTimeCode(timeUs));
    Window->present(frame, timeUs);
    shown = true;
  });
  // The flag is never cleared, so every later Show returns false at once without calling RunEvent.
  if (!shown) Unavailable = true;
  return shown;
}
