// PrivateBus: a session bus of a test's own (a real dbus-daemon) from which
// no service can be started: nobody answers for a name unless a client on
// it owns that name. Stopped when destroyed. With max_message_size the bus
// refuses longer messages, dropping the connection that sent one, as any
// bus does past its limit.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>

namespace velquin::test {

class PrivateBus {
 public:
  explicit PrivateBus(const std::filesystem::path& dir, std::size_t max_message_size = 0);
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // address: for DBUS_SESSION_BUS_ADDRESS; empty when the daemon did not start.
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

}  // namespace velquin::test
