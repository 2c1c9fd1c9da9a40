// The shell's own commands.
#pragma once

#include <string>
#include <string_view>

#include "ipc/invocation.h"

namespace velquin::shell {

// translocated: the path holds "/AppTranslocation/" anywhere or begins with
// "/Volumes/", both byte for byte. Linux has no such folders of its own, so
// an installed copy answers false, but the rule is applied as it stands: a
// copy run from such a path answers true, and the front end reads one
// meaning everywhere.
bool translocated(std::string_view exe_path);

// app_location: {"translocated": bool}; never an error, arguments ignored.
ipc::CommandResult app_location(ipc::Invocation& inv);

}  // namespace velquin::shell
