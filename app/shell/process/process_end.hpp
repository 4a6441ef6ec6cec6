#pragma once
// What every path that ends or replaces the process does first: whatever the process has already said to
// someone must reach them. A D-Bus method's reply (the tray's click that asked for the end) is only queued on
// the bus connection's own thread when the handler returns; ending the process at once would drop it, and the
// caller would see its call fail.
//
// Threading: call from any thread but the one that runs the session bus connection's queue (GDBus's own);
// blocks until the queued messages are written.

namespace quillmoor_lib::shell {

// Writes out the log, the standard streams and the messages queued on the session bus.
void flush_before_process_end();

// Flushes as above, then ends the process with `status` without running static destructors, which other
// threads may still be using.
[[noreturn]] void end_process(int status);

}  // namespace quillmoor_lib::shell
