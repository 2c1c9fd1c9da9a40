// Fault: an internal failure (the random source failed, an invariant broke)
// that abandons the whole operation. It is not an error value: the only
// places that catch it are the core holder (which answers code 99 and keeps
// its lock broken) and the runtime's job boundary (a failed job). Secrets on
// the way out are wiped by their owners' destructors.
#pragma once

#include <stdexcept>

namespace pelk {

class Fault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace pelk
