// Json: the one JSON type of the program. Objects keep their insertion
// order; code that must emit keys in ascending byte order inserts them so.
#pragma once

#include <nlohmann/json.hpp>

namespace velquin {

using Json = nlohmann::ordered_json;

}  // namespace velquin
