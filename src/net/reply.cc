/*
 * Builds what an http_request call gets back. headers_of filters reply header lines and
 * lower-cases their names into a sorted map. headers_json and the three head builders turn that
 * map into a JSON head, and frame puts the serialised head, prefixed by its length, in front of
 * the body bytes.
 */
#include "net/reply.h"

namespace velquin::net {

HeaderMap headers_of(const HeaderLines& lines) {
  HeaderMap out;
  for (const auto& line : lines) {
    if (!valid_header(line.name, "")) continue;
    bool visible = true;
    for (char ch : line.value) {
      auto c = static_cast<unsigned char>(ch);
      // The flag is folded over every byte, so one byte anywhere that is a control other than tab,
      // DEL or non-ASCII drops the whole line.
      visible = visible && (c == '\t' || (c >= 0x20 && c <= 0x7e));
    }
    if (!visible) continue;
    std::string name = line.name;
    for (char& c : name)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    out[std::move(name)] = line.value;
  }
  return out;
}

Json headers_json(const HeaderMap& headers) {
  Json out = Json::object();
  for (const auto& [name, value] : headers) out[name] = value;
  return out;
}

Json done_head(int status, const HeaderMap& headers) {
  Json head = Json::object();
  head["headers"] = headers_json(headers);
  head["status"] = status;
  return head;
}

Json failed_head() {
  Json head = Json::object();
  head["headers"] = Json::object();
  head["status"] = 0;
  return head;
}

Json cancelled_head() {
  Json head = Json::object();
  head["cancelled"] = true;
  head["headers"] = Json::object();
  head["status"] = 0;
  return head;
}

pelk::Bytes frame(const Json& head, pelk::ByteView body) {
  std::string text;
  try {
    text = head.dump();
  } catch (const Json::exception&) {
    text.clear();
  }
  const auto n = static_cast<std::uint32_t>(text.size());
  pelk::Bytes out;
  out.reserve(4 + text.size() + body.size());
  // The length is written highest byte first: a 300-byte head gives 00 00 01 2C.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(n >> shift));
  pelk::append(out, pelk::as_bytes(text));
  pelk::append(out, body);
  return out;
}

}  // namespace velquin::net
