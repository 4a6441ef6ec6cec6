#pragma once
// Keeps the program running when one of the web engine's processes ends before it has told the engine its
// process number.
//
// The engine starts each of its processes (the pages', the network's) with a socket on which the new process
// sends its number as the first thing its main function does; the engine reads it on the UI thread and ends
// the whole program with a fatal GLib error (SIGTRAP, "readPIDFromPeer: Unexpected short read from PID
// socket") when the socket closes without it. So a web process killed, or dying, while it still loads its
// libraries (milliseconds on an idle machine, seconds on a loaded one) took the program with it. The engine
// offers no way out: a GLib error ends the process whatever log handler or writer is set, and its sandbox
// setting only changes who starts the process, not this read.
//
// So the program answers that one read itself. It defines recvmsg, which the engine's library reaches through
// the dynamic linker, and passes every call on to the next definition (the C library's, or a sanitizer's).
// Only when a call is the engine's read of a process number (made from the engine's library, one byte with
// room for the sender's credentials, on a socket that asks for credentials) and finds the socket closed does
// it answer instead: a message from a process number that no process can have (above the kernel's limit of
// 2^22), so that ending it reaches nobody. The engine takes the process as started and, as the process's own
// connection is closed already, as crashed at once: its windows hear "web-process-terminated" and load their
// pages again (windows/page_load_watch.hpp). The log says what happened.
//
// Threading: guard_web_process_starts on the UI thread before the first web view exists; recvmsg from any
// thread.

namespace quillmoor_lib::shell {

// Looks up what the answer needs (the next recvmsg, where the engine's library lies), so that a read that
// finds a closed socket needs no look-up inside the engine's call. Calls after the first do nothing.
void guard_web_process_starts();

}  // namespace quillmoor_lib::shell
