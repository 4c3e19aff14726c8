#pragma once
// How the dump's process keeps the heap memory it frees.

// Freed heap memory stays with the process for its next allocations: the buffers of a
// picture (a strip's deflated rows, the PNG file, a megabyte or more each) are made and
// freed frame after frame, and each new one was mapped afresh or grew a heap trimmed
// just before, so its pages were cleared by the kernel again every frame: a twelfth of
// a line-art dump's processor time, a sixth at 4K, more where the host of a virtual
// machine takes free memory back. The process holds at most its busiest moment's heap
// until it ends. Call once, early.
void keep_freed_heap_memory() noexcept;
