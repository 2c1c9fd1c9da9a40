// random_name: hex_lower of n bytes from the operating system's random
// source (8 bytes for temporary files, 16 for stream tokens). A failing
// source throws pelk::Fault, which abandons the job that asked.
#pragma once

#include <cstddef>
#include <string>

namespace velquin {

std::string random_name(std::size_t n_bytes);

}  // namespace velquin
