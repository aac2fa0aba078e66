#pragma once

// The C library's heap, kept small in both processes. glibc gives each thread that frees
// memory an arena of its own (up to eight per core) and keeps what was freed in them: freed
// font samples, pictures and the file dialog's listings then stay resident for good. Two
// arenas, large blocks mapped on their own, and the freed tops handed back after each open
// and close keep the processes near what they hold.

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace heap {

// Before any thread starts.
inline void keepSmall()
{
#ifdef __GLIBC__
    mallopt(M_ARENA_MAX, 2);
    // Fixed, so glibc does not raise them as large blocks come and go (it would keep a large
    // font's samples in the heap after the first one is freed).
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    mallopt(M_TRIM_THRESHOLD, 512 * 1024);
#endif
}

// What has been freed goes back to the system, from every arena, not only from the top of
// the main one. A few milliseconds: call it where nobody waits.
inline void giveBack()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

} // namespace heap
