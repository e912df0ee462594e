// The values the stand-in VM holds: null, bool, integer, float, string, table and
// native closure, with the tables and closures they point to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/engine_api.h"

enum class ValueType { Null, Bool, Integer, Float, String, Table, NativeClosure };

struct Table;
struct NativeClosure;

struct Value {
  ValueType type = ValueType::Null;
  bool boolean = false;
  VmInteger integer = 0;
  double number = 0;
  // Strings are shared and never changed, so a pointer into one stays valid while any
  // copy lives, however the stack grows.
  std::shared_ptr<const std::string> text;
  std::shared_ptr<Table> table;
  std::shared_ptr<NativeClosure> closure;

  static Value Null();
  static Value Bool(bool value);
  static Value Integer(VmInteger value);
  static Value Float(double value);
  static Value String(std::string bytes);
  static Value TableOf(std::shared_ptr<Table> table);
  static Value ClosureOf(std::shared_ptr<NativeClosure> closure);
};

// Same type and same content; tables and closures are equal only to themselves.
bool ValuesEqual(const Value& left, const Value& right);

// The name the engine gives the type in its messages: "null", "bool", "integer", ...
const char* TypeName(ValueType type);

// Slots in the order they were first set.
struct Table {
  std::vector<std::pair<Value, Value>> slots;

  const Value* Find(const Value& key) const;
  void Set(const Value& key, const Value& value);
};

// A function of the module, with the parameter check the VM applies before each call.
struct NativeClosure {
  VmNativeFunction function = nullptr;
  std::string name;
  // 0: no count check; n > 0: exactly n values, `this` included; n < 0: at least -n.
  VmInteger parameterCount = 0;
  // One set of accepted types per value from `this` on (bits from TypeBit); values past
  // the end of the mask are not checked.
  std::vector<unsigned> parameterTypes;
};
