// The last close of a replaced output, off the caller's path.
//
// On a file system that trims freed blocks at once (ext4 mounted with
// `discard`), the call that drops a file's last reference waits while its
// blocks are trimmed: a rename over a 64 MiB output takes 7 to 17 ms.
// Held open across the rename, the old file is freed by the last close
// instead; a thread of its own does that while the program goes on. A
// descriptor leaves nothing behind after a crash, as a hard link would.
#pragma once

namespace pixchain {

// Closes `fd` on the reaper's thread (started on first use); closes it at
// once when no thread can be had.
void close_later(int fd) noexcept;

// Returns once every descriptor handed over so far is closed.
void drain_closes() noexcept;

}  // namespace pixchain
