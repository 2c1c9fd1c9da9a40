// SavePanel: the system's save dialog, asked for one path. Start-up makes
// one managed state; commands reach it through the application's state.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ipc/invocation.h"

namespace velquin::platform {

class WebApp;

class SavePanel {
 public:
  virtual ~SavePanel() = default;
  // pick_save_path shows the dialog with name in its name field and waits
  // for the user: the chosen absolute path, or nothing when cancelled. The
  // dialog belongs to parent, the window that asked: it stays above it and
  // blocks it until answered. Without one (a headless call) it stands
  // alone. It must run on the main thread; anywhere else it answers
  // nothing at once.
  virtual std::optional<std::string> pick_save_path(const ipc::Window* parent,
                                                    const std::string& name) = 0;
};

// gtk_save_panel: GTK's native file chooser in save mode, with no folder,
// filter or title of its own, transient for and modal on the parent
// window, looked up by its label among app's windows. Without app (or
// when that window is gone) the chooser has no parent.
std::shared_ptr<SavePanel> gtk_save_panel(WebApp* app);

// GtkMainLoop: GTK's main loop on the thread that creates it, for programs
// that show the panel without the web-view layer (the panel's tests).
class GtkMainLoop {
 public:
  // create initialises GTK; nothing when there is no display.
  static std::unique_ptr<GtkMainLoop> create();
  ~GtkMainLoop();
  // post runs fn on the loop's thread; callable from any thread.
  void post(std::function<void()> fn);
  // run iterates until quit; quit may be called from any thread.
  void run();
  void quit();

 private:
  GtkMainLoop();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velquin::platform
