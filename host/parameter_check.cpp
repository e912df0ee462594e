// Parsing of type masks and the count and type check made before each native call.
#include "host/parameter_check.h"

namespace {

const ValueType AllTypes[] = {ValueType::Null,         ValueType::Bool,   ValueType::Integer,
                              ValueType::Float,        ValueType::String, ValueType::Table,
                              ValueType::NativeClosure};

// The accepted set of one mask letter; 0 for a letter the VM does not know.
unsigned TypesOfMaskLetter(char letter) {
  switch (letter) {
    case 't':
      return TypeBit(ValueType::Table);
    case 's':
      return TypeBit(ValueType::String);
    case 'i':
      return TypeBit(ValueType::Integer);
    case 'f':
      return TypeBit(ValueType::Float);
    case 'b':
      return TypeBit(ValueType::Bool);
    case 'n':
      return TypeBit(ValueType::Integer) | TypeBit(ValueType::Float);
    case '.':
      return ~0u;
    default:
      return 0;
  }
}

// "integer|float" for the set of 'n'.
std::string NamesOfTypes(unsigned types) {
  std::string names;
  for (ValueType type : AllTypes) {
    if ((types & TypeBit(type)) == 0) continue;
    if (!names.empty()) names += '|';
    names += TypeName(type);
  }
  return names;
}

// The engine says no more than this, whether the count must match or be reached.
bool CountFits(VmInteger expected, size_t count) {
  if (expected > 0) return count == static_cast<size_t>(expected);
  if (expected < 0) return count >= 0 - static_cast<size_t>(expected);
  return true;
}

}  // namespace

unsigned TypeBit(ValueType type) { return 1u << static_cast<unsigned>(type); }

bool ParseTypeMask(const char* mask, std::vector<unsigned>& types) {
  std::vector<unsigned> parsed;
  for (const char* letter = mask; *letter != '\0'; ++letter) {
    unsigned accepted = TypesOfMaskLetter(*letter);
    if (accepted == 0) return false;
    parsed.push_back(accepted);
  }
  types = parsed;
  return true;
}

std::string CheckParameters(const NativeClosure& closure, const Value* values, size_t count) {
  if (!CountFits(closure.parameterCount, count)) return "wrong number of parameters";
  for (size_t i = 0; i < count && i < closure.parameterTypes.size(); ++i) {
    unsigned accepted = closure.parameterTypes[i];
    if ((accepted & TypeBit(values[i].type)) != 0) continue;
    // Numbered as the engine numbers them: 0 is `this`, 1 the first argument.
    return "parameter " + std::to_string(i) + " has an invalid type '" + TypeName(values[i].type) +
           "' ; expected: '" + NamesOfTypes(accepted) + "'";
  }
  return std::string();
}
