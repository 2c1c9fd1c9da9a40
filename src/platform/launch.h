// Handing things over to the desktop: starting a program and waiting for
// it, asking the file manager to show a file, and the desktop's settings
// pages. Nothing here goes through a shell: every argument reaches the
// program as one argument, whatever it holds.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace velquin::platform {

// The desktop's opener of addresses and folders (found in PATH).
inline constexpr std::string_view kOpener = "xdg-open";
// The settings program, its notifications page and microphone page.
inline constexpr std::string_view kSettingsProgram = "gnome-control-center";
inline constexpr std::string_view kNotificationsPage = "notifications";
inline constexpr std::string_view kMicrophonePage = "microphone";

// How long show_items waits for the file manager's answer.
inline constexpr std::chrono::milliseconds kFileManagerWait{3000};

// run_and_wait starts argv[0] (looked up in PATH unless it holds a slash)
// with the rest as its arguments, inheriting the environment, the working
// folder and the standard streams, and waits until it exits. The exit
// status is not examined. Error: the system's description of why it could
// not be started or waited for; an argument holding a NUL character (which
// the program would see cut short) starts nothing and is "Invalid
// argument". On a runtime worker the wait hands the worker's slot over.
[[nodiscard]] Result<void> run_and_wait(const std::vector<std::string>& argv);

// show_items asks the desktop's file manager to show the file at the
// absolute path selected in its folder (org.freedesktop.FileManager1
// ShowItems on the session bus; the bus may start the file manager). A
// file manager that has not answered within kFileManagerWait counts as
// asked: the request is on its way, and whatever the caller would do
// instead would show the file twice. Error: the bus's text when there is
// no file manager to ask (no bus, nobody owns or can start the name) or it
// answered with an error; a path holding a NUL character asks nothing.
[[nodiscard]] Result<void> show_items(const std::string& path);

}  // namespace velquin::platform
