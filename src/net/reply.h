// Reply heads and frames: the response headers as the front end sees them
// and the byte frame of http_request.
#pragma once

#include <map>
#include <string>

#include "common/json.h"
#include "net/http.h"
#include "pelk/bytes.h"

namespace velquin::net {

// HeaderMap: reply headers by lower-case name (ascending byte order).
using HeaderMap = std::map<std::string, std::string>;

// headers_of: every header line whose value is tab or visible ASCII only,
// under its name in lower case; a repeated name keeps its last such value.
// A line whose name is not an HTTP token is no header and is skipped.
HeaderMap headers_of(const HeaderLines& lines);

// headers_json: the map as a JSON object, names in ascending order.
Json headers_json(const HeaderMap& headers);

// The three heads of http_request, keys in ascending byte order.
Json done_head(int status, const HeaderMap& headers);
Json failed_head();
Json cancelled_head();

// frame: the head's length (4 bytes, big-endian), the head as compact JSON,
// then the body. A head that cannot be written is left empty.
pelk::Bytes frame(const Json& head, pelk::ByteView body);

}  // namespace velquin::net
