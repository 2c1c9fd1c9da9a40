// Handing a file, an address or a settings page over to the desktop. The
// checks here are the only ones made before a program is started; each
// command waits in its task for the program it started.
#pragma once

#include <string_view>

#include "ipc/invocation.h"

namespace velquin::download {

// is_web_url: after the white space at its start, the text begins with
// "http://" or "https://" (ASCII letters in any case) and holds no white
// space (Unicode White_Space) and no control character (U+0000..U+001F,
// U+007F..U+009F) anywhere.
bool is_web_url(std::string_view text);

// trim_space: the text without Unicode white space at either end.
std::string_view trim_space(std::string_view text);

// reveal: `path`, an absolute path of an existing regular file (followed
// through symbolic links; a path holding a NUL names none), else "파일이
// 없습니다". Shows it selected in the file manager, waiting a bounded time
// for its answer; when there is no file manager on the session bus (or it
// refuses), opens the file's folder with the desktop's opener instead.
// "Finder 를 열지 못했습니다: {}" when that cannot be started.
ipc::CommandResult reveal(ipc::Invocation& inv);

// open_url: `url`, judged by is_web_url ("열 수 없는 주소입니다"), opened
// trimmed with the desktop's opener; "브라우저를 열지 못했습니다: {}" when it
// cannot be started.
ipc::CommandResult open_url(ipc::Invocation& inv);

// open_notify_settings: the notifications page of the desktop's settings;
// "시스템 설정을 열지 못했습니다: {}" when the settings program cannot be
// started (it is not installed).
ipc::CommandResult open_notify_settings(ipc::Invocation& inv);

}  // namespace velquin::download
