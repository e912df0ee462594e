// Host names for the tests: names that resolve, through the platform's resolver seam, to
// chosen loopback addresses in a chosen order.
#pragma once

#include <string>
#include <vector>

// From now on name resolves to addresses (dotted IPv4 texts), in this order; a dotted
// address never given resolves to itself, and other names do not resolve. Installs the resolver
// into the seam; PlatformResetSeam removes it.
void ResolveNameTo(const std::string& name, const std::vector<std::string>& addresses);
// Forgets every name given and every lookup seen.
void ForgetTestHosts();
// Every name looked up through the seam since ForgetTestHosts, in order.
std::vector<std::string> LookedUpNames();
