#pragma once

namespace velmoran::shell {
// Starts the program: one instance per user, the HTTP client, the application, then the event
// loop with the setup routine. Returns the process exit code.
int run(int argc, char** argv);
}  // namespace velmoran::shell
