// Result<T>: a value or an error text, the error form of every module of
// the application library. Texts are the system's own (mostly Korean
// sentences with the cause appended) and reach the front end unchanged.
#pragma once

#include <string>

#include "pelk/expected.h"

namespace velquin {

template <class T>
using Result = pelk::Expected<T, std::string>;

using pelk::unexpected;

// error(text) reads as the error branch of a Result.
inline pelk::Unexpected<std::string> error(std::string text) {
  return {std::move(text)};
}

}  // namespace velquin
