// The host's set-up on Linux: a brk heap grown ahead and kept, and a stack grown ahead.
#include <malloc.h>

#include <cstddef>
#include <cstdlib>

#include "tests/pressure/host_setup.h"

namespace {

// A little: the host's strings, the VM's values, stdio's buffers and the module's own
// small blocks. Less than the least large block of the module's heap (1 MB), so that no
// block the module means to place in a hole fits here instead.
const size_t HeapRoom = 768 * 1024;
const size_t HeapPiece = 4096;
// Once the space is taken the stack cannot grow: the system keeps its guard gap below it.
const size_t StackRoom = 512 * 1024;

void GrowHeap() {
  // The heap keeps what it has grown to, and every block from 128 KB on comes straight
  // from the system and goes back at free. Without the fixed thresholds glibc raises the
  // second after the first large free, and a heap that cannot grow by brk any more takes
  // such blocks as a mapping of its own that it never gives back.
  mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  static void* pieces[HeapRoom / HeapPiece];
  for (void*& piece : pieces) piece = std::malloc(HeapPiece);
  for (void* piece : pieces) std::free(piece);
}

// Touches the stack's pages from the top down, StackRoom below this frame; gives the last
// byte written, so that the writes are kept.
__attribute__((noinline)) char GrowStack() {
  volatile char area[StackRoom];
  for (size_t offset = StackRoom; offset >= 4096; offset -= 4096) area[offset - 4096] = 1;
  return area[0];
}

}  // namespace

void SetUpHost() {
  GrowHeap();
  static_cast<void>(GrowStack());
}
