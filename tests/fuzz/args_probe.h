// probe_args: every keyed-argument reader run over an invocation, the way
// command bodies read what a page or a runner line sent. Only their not
// crashing is checked here; their results are tested elsewhere.
#pragma once

#include "ipc/args.h"

namespace velquin::fuzz {

inline void probe_args(const ipc::Invocation& inv) {
  const ipc::Args args(inv);
  for (const char* key : {"path", "name", "args", "offset", "headers", "region", "unread"}) {
    (void)args.text(key);
    (void)args.boolean(key);
    (void)args.u64(key);
    (void)args.opt_u32(key);
    (void)args.opt_u64(key);
    (void)args.opt_text(key);
    (void)args.opt_text_map(key);
    (void)args.opt_region(key);
    (void)args.array(key);
    (void)args.value(key);
  }
}

}  // namespace velquin::fuzz
