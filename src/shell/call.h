// Calls: what the program needs of the desktop for voice and video calls.
#pragma once

#include "ipc/invocation.h"

namespace velquin::call {

// open_mic_settings: the microphone page of the desktop's settings, waited
// for; "시스템 설정을 열지 못했습니다: {}" when the settings program cannot be
// started (it is not installed) or waited for.
ipc::CommandResult open_mic_settings(ipc::Invocation& inv);

}  // namespace velquin::call
