// One running copy per user session: the application registers on the
// session bus under an application id derived from the bundle identifier
// (a GApplication). A second launch finds the first running, hands it the
// activation and ends with status 0; the first then gets RunEvent::reopen,
// the re-opening of a running application, on its main thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/webview.h"

namespace velquin::platform {

// application_id: the bundle identifier as a valid application id: only
// letters, digits, "_" and "-" between the dots, no element starting with
// a digit or empty, at least two elements ("app.velquin.pc" stays).
std::string application_id(std::string_view bundle_id);

// add_single_instance adds the launch step. A second launch activates the
// first only when activate is true (a start with "--hidden" does not).
// Without a session bus the program runs alone, unregistered.
void add_single_instance(WebApp& app, std::string bundle_id, bool activate);

}  // namespace velquin::platform
