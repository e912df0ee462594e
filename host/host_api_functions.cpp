// The VM functions behind the table positions the module calls, with their results:
// 0 for success, -1 when the values at the given indices do not allow the call.
#include "host/host_api_functions.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "host/host_vm.h"
#include "host/parameter_check.h"

namespace {

const VmResult ResultOk = 0;
const VmResult ResultError = -1;

}  // namespace

void HOST_CDECL HostPop(VmHandle vm, VmInteger count) {
  vm->CountApiCall(VmApiPop, count);
  vm->Pop(count, "sq_pop");
}

VmInteger HOST_CDECL HostGetTop(VmHandle vm) {
  vm->CountApiCall(VmApiGetTop);
  return static_cast<VmInteger>(vm->FrameSize());
}

// The free variables are taken off the stack; this VM has no use for their values.
void HOST_CDECL HostNewClosure(VmHandle vm, VmNativeFunction function,
                               VmUnsignedInteger freeVariables) {
  const VmInteger count = static_cast<VmInteger>(freeVariables);
  vm->CountApiCall(VmApiNewClosure, count);
  vm->Pop(count, "sq_newclosure");
  auto closure = std::make_shared<NativeClosure>();
  closure->function = function;
  vm->Push(Value::ClosureOf(closure));
}

// The mask is read into the closure now: the caller's buffer may be gone by the call.
VmResult HOST_CDECL HostSetParamsCheck(VmHandle vm, VmInteger count, const char* typeMask) {
  vm->CountApiCall(VmApiSetParamsCheck, count);
  Value& top = vm->At(-1, "sq_setparamscheck");
  if (top.type != ValueType::NativeClosure) return ResultError;
  std::vector<unsigned> types;
  if (typeMask != nullptr && !ParseTypeMask(typeMask, types)) return ResultError;
  top.closure->parameterCount = count;
  top.closure->parameterTypes = types;
  return ResultOk;
}

// A negative length means up to the NUL; a null text pushes null.
void HOST_CDECL HostPushString(VmHandle vm, const char* text, VmInteger length) {
  vm->CountApiCall(VmApiPushString, length);
  if (text == nullptr) {
    vm->Push(Value::Null());
    return;
  }
  size_t size = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
  vm->Push(Value::String(std::string(text, size)));
}

void HOST_CDECL HostPushBool(VmHandle vm, VmBool value) {
  vm->CountApiCall(VmApiPushBool, static_cast<VmInteger>(value));
  vm->Push(Value::Bool(value != 0));
}

VmResult HOST_CDECL HostGetString(VmHandle vm, VmInteger index, const char** text) {
  vm->CountApiCall(VmApiGetString, index);
  const Value& value = vm->At(index, "sq_getstring");
  if (value.type != ValueType::String) return ResultError;
  vm->KeepUntilReturn(value.text);
  *text = value.text->c_str();
  return ResultOk;
}

// A float gives its integral part, as a script's integer conversion would, when it
// has one in the integer's range.
VmResult HOST_CDECL HostGetInteger(VmHandle vm, VmInteger index, VmInteger* value) {
  vm->CountApiCall(VmApiGetInteger, index);
  const Value& source = vm->At(index, "sq_getinteger");
  if (source.type == ValueType::Integer) {
    *value = source.integer;
    return ResultOk;
  }
  // 2^(bits - 1), exact as a double for either width.
  const double limit = std::ldexp(1.0, std::numeric_limits<VmInteger>::digits);
  const double integral = std::trunc(source.number);
  if (source.type == ValueType::Float && integral >= -limit && integral < limit) {
    *value = static_cast<VmInteger>(integral);
    return ResultOk;
  }
  return ResultError;
}

VmResult HOST_CDECL HostSetNativeClosureName(VmHandle vm, VmInteger index, const char* name) {
  vm->CountApiCall(VmApiSetNativeClosureName, index);
  Value& target = vm->At(index, "sq_setnativeclosurename");
  if (target.type != ValueType::NativeClosure || name == nullptr) return ResultError;
  target.closure->name = name;
  return ResultOk;
}

void HOST_CDECL HostPushRootTable(VmHandle vm) {
  vm->CountApiCall(VmApiPushRootTable);
  vm->Push(Value::TableOf(vm->RootTable()));
}

// This VM has no classes, so a static slot is an ordinary one. Key and value stay on
// the stack when the slot cannot be set.
VmResult HOST_CDECL HostNewSlot(VmHandle vm, VmInteger index, VmBool isStatic) {
  static_cast<void>(isStatic);
  vm->CountApiCall(VmApiNewSlot, index);
  const Value& target = vm->At(index, "sq_newslot");
  const Value& key = vm->At(-2, "sq_newslot");
  const Value& value = vm->At(-1, "sq_newslot");
  if (target.type != ValueType::Table || key.type == ValueType::Null) return ResultError;
  target.table->Set(key, value);
  vm->Pop(2, "sq_newslot");
  return ResultOk;
}
