// The main of the client's and the refresh's suites: GoogleTest's, and --refuse-page-locks,
// which makes the platform layer meet every page lock refused, as Windows refuses one beyond
// the process's working set where Wine grants them all.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "platform/platform_seam.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // GoogleTest has taken its own flags; anything else is a registration's typo, which must
  // not quietly run the granted path instead.
  for (int index = 1; index < argc; ++index) {
    if (std::strcmp(argv[index], "--refuse-page-locks") != 0) {
      std::fprintf(stderr, "unknown argument: %s\n", argv[index]);
      return 2;
    }
    PlatformRefusePageLocks(true);
  }
  return RUN_ALL_TESTS();
}
