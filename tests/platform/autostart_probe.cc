// velquin-autostart-probe: a program for start at login to name.
//   velquin-autostart-probe enable
//     switches start at login on for this executable, as the plugin does
//     (the entry goes under $XDG_CONFIG_HOME/autostart); a refusal is
//     printed and the exit status is 1.
//   velquin-autostart-probe serve
//     answers one line for each line read: "enable" switches start at login
//     on ("ok" or the refusal), "path" gives the executable's path ("error: "
//     and the reason when there is none); so a test can replace the file
//     while the program runs.
//   any other start (a desktop launcher's, at login)
//     writes the running executable's path and the arguments, each ended by
//     a NUL byte, to the file named by VELQUIN_PROBE_OUT (whole, by rename).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "platform/autostart.h"
#include "platform/restart.h"

int main(int argc, char** argv) {
  using velquin::platform::XdgAutostart;
  if (argc == 2 && std::strcmp(argv[1], "enable") == 0) {
    XdgAutostart autostart("Velquin", {"--hidden"});
    auto r = autostart.enable();
    if (!r) {
      std::printf("%s\n", r.error().c_str());
      return 1;
    }
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "serve") == 0) {
    XdgAutostart autostart("Velquin", {"--hidden"});
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line == "enable") {
        auto r = autostart.enable();
        std::cout << (r ? std::string("ok") : r.error()) << std::endl;
      } else if (line == "path") {
        auto p = velquin::platform::executable_path();
        std::cout << (p ? *p : "error: " + p.error()) << std::endl;
      } else {
        std::cout << "unknown request" << std::endl;
      }
    }
    return 0;
  }
  const char* out = std::getenv("VELQUIN_PROBE_OUT");
  auto exe = velquin::platform::executable_path();
  if (out == nullptr || !exe) return 2;
  std::string record = *exe + '\0';
  for (int i = 1; i < argc; ++i) record += std::string(argv[i]) + '\0';
  const std::string temp = std::string(out) + ".part";
  std::ofstream(temp, std::ios::binary) << record;
  return std::rename(temp.c_str(), out) == 0 ? 0 : 3;
}
