#pragma once
// Only this program's own MPRIS player on the session bus.

namespace velmoran::shell {

// WebKit publishes a player of its own (org.mpris.MediaPlayer2.<app id>.Sandboxed.instance-N) from
// every web process that plays a media element; there is no setting for it. Its web processes
// reach the session bus through the address in the environment they inherit from this process.
// This keeps a reference to this process's session bus connection for the life of the process and
// then points the environment at a bus that does not exist ("disabled:"), so that the web
// processes started later have no session bus and only this program's own player is on the bus.
// Call it once, after the application has its session bus connection and before the first web view
// is created. Programs that this process starts besides WebKit's (another browser, a restart)
// should get the real address back: see session_bus_address_for_children().
void detach_web_processes_from_session_bus();

// The session bus address as it was before detach_web_processes_from_session_bus(), or null when
// there was none. Put it back into the environment of programs started by this process
// (for example g_app_launch_context_setenv or g_setenv right before an exec).
const char* session_bus_address_for_children();

}  // namespace velmoran::shell
