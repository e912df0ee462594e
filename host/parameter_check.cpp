// Parsing of type masks and the count and type check made before each native call.
#include "host/parameter_check.h"

namespace {

const ValueType AllTypes[] = {ValueType::Null,   ValueType::Bool,  ValueType::Integer,
                              ValueType::Float,  ValueType::String, ValueType::Table,
                              ValueType::NativeClosure};

// The accepted set of one mask letter; 0 for a letter the VM does not know.
unsigned TypesOfMaskLetter(char letter) {
  switch (letter) {
    case 't': return TypeBit(ValueType::Table);
    case 's': return TypeBit(ValueType::String);
    case 'i': return TypeBit(ValueType::Integer);
    case 'f': return TypeBit(ValueType::Float);
    case 'b': return TypeBit(ValueType::Bool);
    case 'n': return TypeBit(ValueType::Integer) | TypeBit(ValueType::Float);
    case '.': return ~0u;
    default: return 0;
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

std::string CheckCount(int32_t expected, size_t count) {
  if (expected > 0 && count != static_cast<size_t>(expected)) {
    return "wrong number of parameters: expected " + std::to_string(expected) + ", got " +
           std::to_string(count);
  }
  if (expected < 0 && count < static_cast<size_t>(-static_cast<int64_t>(expected))) {
    return "wrong number of parameters: expected at least " +
           std::to_string(-static_cast<int64_t>(expected)) + ", got " + std::to_string(count);
  }
  return std::string();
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
  std::string countError = CheckCount(closure.parameterCount, count);
  if (!countError.empty()) return countError;
  for (size_t i = 0; i < count && i < closure.parameterTypes.size(); ++i) {
    unsigned accepted = closure.parameterTypes[i];
    if ((accepted & TypeBit(values[i].type)) != 0) continue;
    // Numbered as stack indices: 1 is `this`, 2 the first argument.
    return "parameter " + std::to_string(i + 1) + " has an invalid type '" +
           TypeName(values[i].type) + "' ; expected: '" + NamesOfTypes(accepted) + "'";
  }
  return std::string();
}
