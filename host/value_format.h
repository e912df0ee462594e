// How watchlist-host prints a value a script function returned.
#pragma once

#include <string>

#include "host/vm_value.h"

// `true`, `false`, `null`, a decimal integer, a float with a '.' or exponent, a string
// as a literal the command line reads back, `(table)`, `(function Name)`.
std::string FormatValue(const Value& value);
