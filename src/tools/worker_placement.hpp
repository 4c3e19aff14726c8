#pragma once
// Where the dump's worker threads start.

// A worker thread of the scheduler that joins the work on the processor the main thread
// is on moves to another processor it may run on, and keeps every processor it may run
// on. The kernel wakes a new worker beside the thread that woke it and may leave it
// there: a dump of a second of line art on two processors ran a third of its time on
// one while the other stood idle. Call once, before any parallel work.
void spread_workers();
