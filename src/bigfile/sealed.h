// Commands that seal and open files of the roots through the security core,
// and place files in the Downloads folder. Each runs its work as one job on
// the runtime's blocking pool; the core's jobs hold the core's lock for the
// whole file.
#pragma once

#include "ipc/invocation.h"

namespace velquin::bigfile {

// core_encrypt_file: `handle`, `input`, `output` (virtual paths); managed
// CoreState. Answers the sealed length.
ipc::CommandResult core_encrypt_file(ipc::Invocation& inv);
// core_decrypt_file: as core_encrypt_file; answers the plaintext length.
ipc::CommandResult core_decrypt_file(ipc::Invocation& inv);
// core_unseal_to_downloads: `handle`, `sealed`, `name`; managed CoreState.
// Answers the absolute path of the new file in Downloads.
ipc::CommandResult core_unseal_to_downloads(ipc::Invocation& inv);
// move_to_downloads: `path`, `name`. Answers the absolute path in Downloads.
ipc::CommandResult move_to_downloads(ipc::Invocation& inv);

}  // namespace velquin::bigfile
