// The shell's own commands.
#pragma once

#include <string>
#include <string_view>

#include "ipc/invocation.h"

namespace velquin::shell {

// translocated: the path holds "/AppTranslocation/" anywhere or begins with
// "/Volumes/", both byte for byte. Neither occurs on Linux, where the answer
// is false; the rule is kept so that the front end reads one meaning.
bool translocated(std::string_view exe_path);

// app_location: {"translocated": bool}; never an error, arguments ignored.
ipc::CommandResult app_location(ipc::Invocation& inv);

}  // namespace velquin::shell
