// The VM functions behind the table positions the module calls, with their results:
// 0 for success, -1 when the values at the given indices do not allow the call.
#include "host/host_api_functions.h"

#include <cstring>

#include "host/host_vm.h"
#include "host/parameter_check.h"

namespace {

const SQResult ResultOk = 0;
const SQResult ResultError = -1;

}  // namespace

void WATCHLIST_CDECL HostPop(HSQUIRRELVM vm, SQInteger count) {
  vm->CountApiCall(HostApiPop);
  vm->Pop(count, "sq_pop");
}

SQInteger WATCHLIST_CDECL HostGetTop(HSQUIRRELVM vm) {
  vm->CountApiCall(HostApiGetTop);
  return static_cast<SQInteger>(vm->FrameSize());
}

// The free variables are taken off the stack; this VM has no use for their values.
void WATCHLIST_CDECL HostNewClosure(HSQUIRRELVM vm, SQFunction function,
                                    SQInteger freeVariables) {
  vm->CountApiCall(HostApiNewClosure);
  vm->Pop(freeVariables, "sq_newclosure");
  auto closure = std::make_shared<NativeClosure>();
  closure->function = function;
  vm->Push(Value::ClosureOf(closure));
}

// The mask is read into the closure now: the caller's buffer may be gone by the call.
SQResult WATCHLIST_CDECL HostSetParamsCheck(HSQUIRRELVM vm, SQInteger count,
                                            const char* typeMask) {
  vm->CountApiCall(HostApiSetParamsCheck);
  Value& top = vm->At(-1, "sq_setparamscheck");
  if (top.type != ValueType::NativeClosure) return ResultError;
  std::vector<unsigned> types;
  if (typeMask != nullptr && !ParseTypeMask(typeMask, types)) return ResultError;
  top.closure->parameterCount = count;
  top.closure->parameterTypes = types;
  return ResultOk;
}

// A negative length means up to the NUL; a null text pushes null.
void WATCHLIST_CDECL HostPushString(HSQUIRRELVM vm, const char* text, SQInteger length) {
  vm->CountApiCall(HostApiPushString);
  if (text == nullptr) {
    vm->Push(Value::Null());
    return;
  }
  size_t size = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
  vm->Push(Value::String(std::string(text, size)));
}

void WATCHLIST_CDECL HostPushBool(HSQUIRRELVM vm, SQBool value) {
  vm->CountApiCall(HostApiPushBool);
  vm->Push(Value::Bool(value != 0));
}

SQResult WATCHLIST_CDECL HostGetString(HSQUIRRELVM vm, SQInteger index, const char** text) {
  vm->CountApiCall(HostApiGetString);
  const Value& value = vm->At(index, "sq_getstring");
  if (value.type != ValueType::String) return ResultError;
  vm->KeepUntilReturn(value.text);
  *text = value.text->c_str();
  return ResultOk;
}

// A float gives its integral part, as a script's integer conversion would, when it
// has one in range.
SQResult WATCHLIST_CDECL HostGetInteger(HSQUIRRELVM vm, SQInteger index, SQInteger* value) {
  vm->CountApiCall(HostApiGetInteger);
  const Value& source = vm->At(index, "sq_getinteger");
  if (source.type == ValueType::Integer) {
    *value = source.integer;
    return ResultOk;
  }
  if (source.type == ValueType::Float && source.number > -2147483649.0 &&
      source.number < 2147483648.0) {
    *value = static_cast<SQInteger>(source.number);
    return ResultOk;
  }
  return ResultError;
}

SQResult WATCHLIST_CDECL HostSetNativeClosureName(HSQUIRRELVM vm, SQInteger index,
                                                  const char* name) {
  vm->CountApiCall(HostApiSetNativeClosureName);
  Value& target = vm->At(index, "sq_setnativeclosurename");
  if (target.type != ValueType::NativeClosure || name == nullptr) return ResultError;
  target.closure->name = name;
  return ResultOk;
}

void WATCHLIST_CDECL HostPushRootTable(HSQUIRRELVM vm) {
  vm->CountApiCall(HostApiPushRootTable);
  vm->Push(Value::TableOf(vm->RootTable()));
}

// This VM has no classes, so a static slot is an ordinary one. Key and value stay on
// the stack when the slot cannot be set.
SQResult WATCHLIST_CDECL HostNewSlot(HSQUIRRELVM vm, SQInteger index, SQBool isStatic) {
  static_cast<void>(isStatic);
  vm->CountApiCall(HostApiNewSlot);
  const Value& target = vm->At(index, "sq_newslot");
  const Value& key = vm->At(-2, "sq_newslot");
  const Value& value = vm->At(-1, "sq_newslot");
  if (target.type != ValueType::Table || key.type == ValueType::Null) return ResultError;
  target.table->Set(key, value);
  vm->Pop(2, "sq_newslot");
  return ResultOk;
}
