// What the process holds open: descriptors on POSIX, handles on Windows.
#pragma once

// The count now, or -1 when the system cannot tell.
long OpenHandleCount();
