/*
 * Opens the desktop settings program on its microphone page and waits for it to finish; a failure
 * to launch or wait becomes an error reply.
 */
#include "shell/call.h"

#include "common/format.h"
#include "platform/launch.h"

namespace velquin::call {

ipc::CommandResult open_mic_settings(ipc::Invocation&) {
  if (auto r = platform::run_and_wait(
          {std::string(platform::kSettingsProgram), std::string(platform::kMicrophonePage)});
      !r)
    return error(format_msg("시스템 설정을 열지 못했습니다: {}", r.error()));
  return ipc::Reply(Json(nullptr));
}

}  // namespace velquin::call
