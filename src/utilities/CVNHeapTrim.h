#pragma once

// Hands the heap memory freed by a burst of work (the start-up's reading of 20,000 songs, a backup written in the
// background) back to the system, so that the resident size shows what the program still holds. Safe on any
// thread; it takes the allocator's locks for a few milliseconds, so keep it off the main thread. Does nothing where
// the allocator keeps no such memory.
void cvnReturnFreedHeapToSystem();
