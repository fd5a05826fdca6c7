#pragma once
// The commands the shell answers itself: pop-outs, widget layouts, the text-file
// write and the synchronous commands whose work is the shell's.

namespace corvane::app {

class Dispatcher;

void register_shell_commands(Dispatcher& dispatcher);

}  // namespace corvane::app
