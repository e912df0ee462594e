// Construction, comparison and type names of the VM's values; slot lookup in tables.
#include "host/vm_value.h"

// Builds the tagged values the VM passes around and looks them up in tables. Each factory sets the
// type and the one field that belongs to it, leaving the others at their defaults, so readers must
// test the type before using a field. Copying a value shares its string, table or closure instead
// of duplicating it. ValuesEqual decides when two keys name the same slot, for both Find and Set.
Value Value::Null() { return Value(); }

Value Value::Bool(bool value) {
  Value result;
  result.type = ValueType::Bool;
  result.boolean = value;
  return result;
}

Value Value::Integer(VmInteger value) {
  Value result;
  result.type = ValueType::Integer;
  result.integer = value;
  return result;
}

Value Value::Float(double value) {
  Value result;
  result.type = ValueType::Float;
  result.number = value;
  return result;
}

Value Value::String(std::string bytes) {
  Value result;
  result.type = ValueType::String;
  result.text = std::make_shared<const std::string>(std::move(bytes));
  return result;
}

Value Value::TableOf(std::shared_ptr<Table> table) {
  Value result;
  result.type = ValueType::Table;
  result.table = std::move(table);
  return result;
}

Value Value::ClosureOf(std::shared_ptr<NativeClosure> closure) {
  Value result;
  result.type = ValueType::NativeClosure;
  result.closure = std::move(closure);
  return result;
}

bool ValuesEqual(const Value& left, const Value& right) {
  // No conversion between types: integer 1 and float 1.0 are different keys.
  if (left.type != right.type) return false;
  switch (left.type) {
    case ValueType::Null:
      return true;
    case ValueType::Bool:
      return left.boolean == right.boolean;
    case ValueType::Integer:
      return left.integer == right.integer;
    case ValueType::Float:
      // NaN is unequal to itself, so a NaN key is never found and each Set with one adds another
      // slot.
      return left.number == right.number;
    case ValueType::String:
      // Compares the bytes, so a name built afresh for a lookup matches a key stored earlier.
      return *left.text == *right.text;
    case ValueType::Table:
      return left.table == right.table;
    case ValueType::NativeClosure:
      return left.closure == right.closure;
  }
  return false;
}

const char* TypeName(ValueType type) {
  switch (type) {
    case ValueType::Null:
      return "null";
    case ValueType::Bool:
      return "bool";
    case ValueType::Integer:
      return "integer";
    case ValueType::Float:
      return "float";
    case ValueType::String:
      return "string";
    case ValueType::Table:
      return "table";
    case ValueType::NativeClosure:
      return "closure";
  }
  return "unknown";
}

// Searches from the first slot on and returns a pointer into the vector, or null when the key is
// absent. The pointer holds only until a slot is added, since growth may move the slots, so a
// caller that goes on to run code must copy what it needs first.
const Value* Table::Find(const Value& key) const {
  for (const auto& slot : slots) {
    if (ValuesEqual(slot.first, key)) return &slot.second;
  }
  return nullptr;
}

void Table::Set(const Value& key, const Value& value) {
  for (auto& slot : slots) {
    if (ValuesEqual(slot.first, key)) {
      // Replaced in place, so the slot keeps its position and keys stay unique.
      slot.second = value;
      return;
    }
  }
  slots.emplace_back(key, value);
}
