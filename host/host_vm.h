// The stand-in VM: a value stack split into call frames, a root table, and calls of
// native closures with the parameter check enforced before each of them.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "host/engine_api.h"
#include "host/vm_value.h"

// Entries of the table handed to the module. More than the 72 it needs, so that a
// position just past the end is a trap too, never a read beyond the table.
enum { HostApiTableSize = 80 };

// What a call gave: its value, or the reason it failed (no value then).
struct CallResult {
  bool ok = false;
  Value value;
  std::string error;
};

struct HostVm {
  HostVm();

  // Calls the root table's slot `name` as a script would: `this` is the root table,
  // then the arguments; the closure's check decides whether the handler runs.
  CallResult CallByName(const std::string& name, const std::vector<Value>& arguments);
  // Calls the handler with exactly these values on its frame (`this` included) and no
  // check at all, as a VM that skipped its check would.
  CallResult CallHandlerDirectly(VmNativeFunction handler, const std::vector<Value>& values);

  // The frame seen by the running handler, or the whole stack outside any call.
  size_t FrameSize() const;
  // The value at a script index (1 the frame's first, -1 the top). An index outside
  // the frame stops the host, naming `caller`.
  Value& At(VmInteger index, const char* caller);
  void Push(const Value& value);
  // Removes `count` values from the top; more than the frame holds stops the host.
  void Pop(VmInteger count, const char* caller);
  // Whole stack, for tests: depth and top, outside any call.
  size_t Depth() const { return stack_.size(); }
  const Value& Top() const { return stack_.back(); }

  const std::shared_ptr<Table>& RootTable() const { return root_; }

  // Keeps a string handed out by sq_getstring alive until the running handler returns,
  // even if it pops the value.
  void KeepUntilReturn(const std::shared_ptr<const std::string>& text);

  // How often the module called each table position, and the first integer argument
  // (count, length or index) of its last call, exactly as it arrived; tests read them.
  void CountApiCall(int position, VmInteger argument = 0) {
    ++apiCalls_[static_cast<size_t>(position)];
    lastArguments_[static_cast<size_t>(position)] = argument;
  }
  unsigned ApiCallCount(int position) const { return apiCalls_[static_cast<size_t>(position)]; }
  VmInteger LastIntegerArgument(int position) const {
    return lastArguments_[static_cast<size_t>(position)];
  }

 private:
  struct Frame {
    size_t base;
    std::vector<std::shared_ptr<const std::string>> lent;
  };

  CallResult RunHandler(VmNativeFunction handler, size_t base);
  size_t FrameBase() const;

  std::vector<Value> stack_;
  std::vector<Frame> frames_;
  std::shared_ptr<Table> root_;
  std::array<unsigned, HostApiTableSize> apiCalls_{};
  std::array<VmInteger, HostApiTableSize> lastArguments_{};
};
