// Where messages go when the host takes none.
#pragma once

namespace tarvex {

// The debugger's window on Windows, standard error on Linux.
void debugger_output(const char* text);

} // namespace tarvex
