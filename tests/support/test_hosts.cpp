// The test resolver: a table of names and their loopback addresses behind the seam.
#include "tests/support/test_hosts.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <cstring>
#include <map>

#include "platform/platform_seam.h"

namespace {

// Answers name lookups from an in-memory table: ResolveNameTo fills Hosts and installs
// ResolveFromTable, which logs every lookup in LookUps before it searches, so names that fail to
// resolve are logged too.
std::map<std::string, std::vector<std::string>> Hosts;
std::vector<std::string> LookUps;

int32_t ResolveFromTable(const char* name, PlatformHostEntry* entry, void*) {
  LookUps.push_back(name);
  auto found = Hosts.find(name);
  std::vector<std::string> addresses = {name};
  if (found != Hosts.end()) addresses = found->second;
  entry->family = AF_INET;
  entry->addressLength = 4;
  entry->count = 0;
  for (const std::string& address : addresses) {
    in_addr parsed{};
    if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) return -1;
    std::memcpy(entry->addresses[entry->count++], &parsed, 4);
  }
  return 0;
}

}  // namespace

void ResolveNameTo(const std::string& name, const std::vector<std::string>& addresses) {
  Hosts[name] = addresses;
  PlatformSetResolver(ResolveFromTable, nullptr);
}

void ForgetTestHosts() {
  Hosts.clear();
  LookUps.clear();
}

std::vector<std::string> LookedUpNames() { return LookUps; }
