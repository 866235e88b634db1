#pragma once

// How the allocator serves a process with many threads.

namespace omba::dns {

/// The allocator's arenas for the whole process. Each thread that allocates
/// while another holds its arena gets one of its own, up to eight a core, and
/// each keeps the memory it once held: the DNS threads alone (receive loops,
/// workers, upstream readers, TCP loops) would spread the daemon over dozens.
inline constexpr int kMallocArenas = 4;

/// Caps the arenas at `kMallocArenas`. Called first thing in a program's
/// main, before any thread starts: the allocator fixes its limit once more
/// arenas than it tests for exist. False where the cap could not be set; a
/// no-op (true) where the allocator has no arenas to cap.
bool limit_malloc_arenas();

} // namespace omba::dns
