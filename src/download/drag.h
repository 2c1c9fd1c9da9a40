// Drag-out: the front end hands over a file (its content, or a file of the
// cache root), which is placed alone in a fresh folder under the data
// folder's "dragout" area and dragged out of the calling window from the
// pointer. Each drag's folder is removed 30 seconds after its drag ends,
// at once when the drag cannot begin, and at the next start of the program
// when it was still there at exit.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string_view>

#include "common/result.h"
#include "ipc/invocation.h"
#include "pelk/bytes.h"

namespace velquin::platform {
class PathResolver;
}

namespace velquin::download {

inline constexpr std::string_view kDragArea = "dragout";
// How long a dropped copy stays for the program that took it to read it.
inline constexpr std::chrono::seconds kDragLinger{30};

// drag_temp_path: base/"dragout"/<16 random hex>/clean_name(name), the
// folder created with its parents; "임시 폴더를 만들지 못했습니다: {}".
[[nodiscard]] Result<std::filesystem::path> drag_temp_path(const std::filesystem::path& base,
                                                           std::string_view name);

// drag_copy writes bytes into a fresh temporary file (not flushed); on a
// failed write the folder is removed: "임시 파일을 쓰지 못했습니다: {}".
[[nodiscard]] Result<std::filesystem::path> drag_copy(const std::filesystem::path& base,
                                                      std::string_view name, pelk::ByteView bytes);

// drag_move moves source into a fresh temporary file. The source is
// consumed in every outcome: on a failure it is removed, and so is the
// temporary folder; the error is drag_temp_path's or the move's text.
[[nodiscard]] Result<std::filesystem::path> drag_move(const std::filesystem::path& base,
                                                      const std::filesystem::path& source,
                                                      std::string_view name);

// start_drag hands the drag of file to the main thread and returns at once.
// When it cannot be handed over (no drag support) the folder is removed:
// "끌어내기를 시작하지 못했습니다: {}". A drag that then cannot begin
// removes the folder at once; one that ends removes it kDragLinger later.
[[nodiscard]] Result<void> start_drag(ipc::App& app, std::shared_ptr<ipc::Window> window,
                                      const std::filesystem::path& file);

// remove_drag_folder removes the folder that holds file, with everything in
// it; failures are ignored.
void remove_drag_folder(const std::filesystem::path& file);

// remove_later removes the folder that holds file after delay, on a thread
// of its own; false when the thread cannot be started (the folder then
// stays until the next start).
bool remove_later(std::filesystem::path file, std::chrono::milliseconds delay);

// remove_drag_area removes the whole drag-out area (a link in its place is
// removed, not followed), ignoring every failure. Start-up calls it.
void remove_drag_area(const platform::PathResolver& paths);

// drag_out: `name`, `b64` -> null once the drag is handed over.
ipc::CommandResult drag_out(ipc::Invocation& inv);
// drag_out_path: `path` (a "cache:" file, consumed), `name` -> null.
ipc::CommandResult drag_out_path(ipc::Invocation& inv);

}  // namespace velquin::download
