// The desktop portal (org.freedesktop.portal.OpenURI on the session bus):
// how a sandboxed start opens what no application inside the sandbox can.
// The only code of the platform that knows D-Bus; the library is loaded
// when the portal is first asked, never linked.
#pragma once

#include "base.h"

#include <string>

namespace vorn {

/// Whether documents, URLs and folders that no handler inside the sandbox
/// takes go to the portal, as GIO decides it: /.flatpak-info exists; or a
/// strictly confined Snap ($SNAP/meta/snap.yaml names a confinement other
/// than classic) whose desktop plug is connected, for a start that is not
/// set-user-ID; or else GIO_USE_PORTALS begins with 1. Decided once a run.
bool portal_is_used();

/// Asks the portal to open target: a local file or folder (url false, or a
/// file: URL, which names its path) through OpenFile, any other URL through
/// OpenURI as given; then waits, without a limit, for its answer.
/// ERROR_SUCCESS once it has opened it, else the Win32 error that says why
/// not (ERROR_CANCELLED for a cancelled choice). The portal is asked once a
/// run: a later call gives the first call's answer.
DWORD open_through_portal(const std::string &target, bool url);

}  // namespace vorn
