// FileDrag: dragging one file out of a window onto the desktop or another
// program. Start-up makes one managed state; the drag-out commands reach it
// through the application's state.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ipc/invocation.h"

namespace velquin::platform {

class WebApp;

class FileDrag {
 public:
  virtual ~FileDrag() = default;
  // begin starts a drag of the file at path from the window's web view, at
  // the pointer, offering it as a file URI to whatever takes drops. It must
  // run on the main thread. False when the drag cannot begin (another
  // thread, a window without its view, no pointer, the toolkit refused);
  // on_end is then never called. Otherwise on_end runs once on the main
  // thread when the drag has ended, dropped or cancelled.
  virtual bool begin(const ipc::Window& window, const std::string& path,
                     std::function<void()> on_end) = 0;
};

// gtk_file_drag: drags started from the app's windows with GTK, the file
// offered as text/uri-list (one file:// URI) for copying.
std::shared_ptr<FileDrag> gtk_file_drag(WebApp& app);

}  // namespace velquin::platform
