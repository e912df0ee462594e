// What the process holds open: descriptors on POSIX, handles on Windows.
#pragma once

// Makes what the count needs while the address space is still free; the host calls it
// before it takes the space. Does nothing where the count needs nothing.
void PrepareOpenHandleCount();

// The count now, or -1 when the system cannot tell.
long OpenHandleCount();
