#pragma once
// Reads of a mapped file whose bytes are gone. Cutting a file short while it is
// mapped leaves pages with nothing behind them, and the kernel answers a read of one
// with SIGBUS, which would end the process. A process-wide SIGBUS handler puts
// zero-filled pages in their place and marks the mapping's bytes as lost: the read
// goes on over zeros, and the code that made it checks the mapping afterwards and
// reports the file as changed. Faults anywhere else go to the handler that was there
// before (or end the process as they always did).
//
// A SIGBUS handler installed later (Python's faulthandler, for one) would see our
// faults first and end the process. Every watch and every check therefore puts ours
// back in front when another stands there, and hands the faults outside our mappings
// to the newest such handler, as it would have had them without us. A fault it hands
// back to us (its predecessor), or returns over without mending, and every signal sent
// by kill() or raise(), take the way they had before any of them was installed.

#include <cstddef>

namespace mapping_guard {

struct Region;

// Starts watching `length` bytes mapped at `begin` from the descriptor `fd`; installs
// the handler on first use. nullptr when no memory is left for the record (the
// mapping is then not watched).
Region* watch(const void* begin, std::size_t length, int fd) noexcept;
// Stops watching; called before the bytes are unmapped and the descriptor closed.
void forget(Region* region) noexcept;

// Puts the guard's handler back in front of a SIGBUS handler installed after it (one
// query when none was); thread-safe. watch and check do it themselves, so a decode
// that checks its mapping before it reads is guarded.
void stay_first() noexcept;

// Throws file_changed_error (without a path) when the file no longer has the size it
// was mapped with (errno ESTALE), or when a read of the mapping found no bytes (EIO):
// what was read from the mapping may then be zeros. Nothing for nullptr.
void check(const Region* region);
// The same for the watched mapping that holds p; nothing when none does.
void check_bytes_at(const void* p);

}  // namespace mapping_guard
