// The VM's stack, its call frames, and the calls of native closures.
#include "host/host_vm.h"

#include "host/host_exit.h"
#include "host/parameter_check.h"

// Runs native functions on one shared value stack. A call pushes its values, opens a frame at the
// depth before them, runs the handler, copies the result out and cuts the stack back to that
// depth. CallByName finds the closure in the root table and checks the parameters first, while
// CallHandlerDirectly goes straight to RunHandler. Indexing and popping are bounded by the current
// frame, so a handler cannot reach its caller's values.
HostVm::HostVm() : root_(std::make_shared<Table>()) {}

size_t HostVm::FrameBase() const { return frames_.empty() ? 0 : frames_.back().base; }

size_t HostVm::FrameSize() const { return stack_.size() - FrameBase(); }

Value& HostVm::At(VmInteger index, const char* caller) {
  size_t size = FrameSize();
  // Negated without sign, so the most negative index has a magnitude too.
  size_t magnitude = index < 0 ? 0 - static_cast<size_t>(index) : static_cast<size_t>(index);
  // Index 0 names no value, as positions count from 1 upwards or from -1 downwards.
  if (index == 0 || magnitude > size) {
    StopHost(HostExitStackMisuse, std::string("the module used stack index ") +
                                      std::to_string(index) + " in " + caller + " on a frame of " +
                                      std::to_string(size) + " values");
  }
  // With a frame base of 3 and 5 values on the stack, indexes 1 and -2 both give position 3, and 2
  // and -1 both give position 4.
  size_t position = index > 0 ? FrameBase() + magnitude - 1 : stack_.size() - magnitude;
  return stack_[position];
}

void HostVm::Push(const Value& value) { stack_.push_back(value); }

void HostVm::Pop(VmInteger count, const char* caller) {
  size_t size = FrameSize();
  if (count < 0 || static_cast<size_t>(count) > size) {
    StopHost(HostExitStackMisuse, std::string("the module popped ") + std::to_string(count) +
                                      " values in " + caller + " from a frame of " +
                                      std::to_string(size));
  }
  stack_.resize(stack_.size() - static_cast<size_t>(count));
}

// The string is shared with the current frame and released when RunHandler pops that frame.
// Outside a call there is no frame to hold it, so nothing is kept.
void HostVm::KeepUntilReturn(const std::shared_ptr<const std::string>& text) {
  if (!frames_.empty()) frames_.back().lent.push_back(text);
}

CallResult HostVm::CallByName(const std::string& name, const std::vector<Value>& arguments) {
  CallResult result;
  const Value* slot = root_->Find(Value::String(name));
  if (slot == nullptr) {
    result.error = "the index '" + name + "' does not exist";
    return result;
  }
  if (slot->type != ValueType::NativeClosure) {
    result.error = "'" + name + "' is a " + TypeName(slot->type) + ", not a function";
    return result;
  }
  // Held here: the handler may replace the slot while it runs.
  std::shared_ptr<NativeClosure> closure = slot->closure;
  // Taken before `this` is pushed, so `this` becomes index 1 of the new frame.
  size_t base = stack_.size();
  Push(Value::TableOf(root_));
  for (const Value& argument : arguments) Push(argument);
  result.error = CheckParameters(*closure, &stack_[base], stack_.size() - base);
  if (!result.error.empty()) {
    // No frame was opened yet, so dropping the pushed values is all the undoing a refused call
    // needs.
    stack_.resize(base);
    return result;
  }
  return RunHandler(closure->function, base);
}

CallResult HostVm::CallHandlerDirectly(VmNativeFunction handler, const std::vector<Value>& values) {
  size_t base = stack_.size();
  for (const Value& value : values) Push(value);
  return RunHandler(handler, base);
}

// Runs the handler on the frame from `base` up, takes its result, and leaves the stack
// as it was before the frame's values were pushed.
CallResult HostVm::RunHandler(VmNativeFunction handler, size_t base) {
  CallResult result;
  // Must precede the handler: FrameSize, At and Pop measure from the last frame's base.
  frames_.push_back(Frame{base, {}});
  VmInteger returned = handler(this);
  if (returned > 0 && FrameSize() == 0) {
    StopHost(HostExitStackMisuse,
             "the module's handler returned a value but left none on the stack");
  }
  if (returned < 0) {
    result.error = "the function failed (it returned " + std::to_string(returned) + ")";
  } else {
    result.ok = true;
    // Copied before the stack is cut below. Any positive return takes just the top value, and 0
    // gives null.
    result.value = returned > 0 ? stack_.back() : Value::Null();
  }
  frames_.pop_back();
  stack_.resize(base);
  return result;
}
