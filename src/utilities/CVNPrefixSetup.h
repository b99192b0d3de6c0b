#pragma once

// The key with which each deliverable tags the main queue at load time. Both use one value, the address of
// the C library's printf, which is the same in every image of the process. The media-library shared library
// exports its variable under this name; the application holds its own with the same value.
extern "C" __attribute__((visibility("default"))) const void* const kCVNMainQueueSpecificKey;

// Tags the main queue with kCVNMainQueueSpecificKey unless it carries that tag already. Runs when the
// deliverable is loaded, before the program's entry; calling it again changes nothing.
extern "C" void CVNPrefixSetup(void);
