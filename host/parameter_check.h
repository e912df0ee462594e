// The check a native closure's count and type mask make before every call.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "host/vm_value.h"

// One bit per value type, to combine into the accepted set of one parameter.
unsigned TypeBit(ValueType type);

// Reads a type mask ("ts", "ti", "t.n", ...) into one accepted set per parameter.
// Letters: t table, s string, i integer, f float, b bool, n integer or float, . any.
// False, leaving types alone, when a letter is not one of these.
bool ParseTypeMask(const char* mask, std::vector<unsigned>& types);

// Empty when `values` (count of them, `this` first) pass the closure's check; otherwise
// the reason the VM gives for refusing the call.
std::string CheckParameters(const NativeClosure& closure, const Value* values, size_t count);
