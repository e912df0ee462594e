// The module loader over dlopen on POSIX and LoadLibrary on Windows.
#include "host/module_loader.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

#if defined(_WIN32)

// The system's own text for the error, without its line break, and its number. Some texts
// name the file with an insert ("%1 is not a valid Win32 application."): the inserts are
// left as they are by FormatMessage, and "%1" becomes the file's path here.
std::string SystemErrorText(DWORD code, const std::string& path) {
  char text[512] = "";
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                code, 0, text, sizeof text, nullptr);
  std::string reason(text, length);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
  for (size_t at = reason.find("%1"); at != std::string::npos; at = reason.find("%1", at)) {
    reason.replace(at, 2, path);
    at += path.size();
  }
  return reason + " (system error " + std::to_string(code) + ")";
}

// LoadLibrary searches its folders for a relative name, the program's own first: the full
// path makes it load that file or none. False when the system cannot make one.
bool FullPath(const std::string& path, std::string& full) {
  DWORD size = GetFullPathNameA(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return false;
  full.assign(size, '\0');
  DWORD length = GetFullPathNameA(path.c_str(), size, &full[0], nullptr);
  if (length == 0 || length >= size) return false;
  full.resize(length);
  return true;
}

void* OpenLibrary(const std::string& path, std::string& error) {
  std::string full;
  HMODULE handle = FullPath(path, full) ? LoadLibraryA(full.c_str()) : nullptr;
  if (handle == nullptr) error = SystemErrorText(GetLastError(), path);
  return reinterpret_cast<void*>(handle);
}

void* FindSymbol(void* handle, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

void CloseLibrary(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }

#else

// dlopen searches the library path for a name without a slash: "./" makes it the file of
// the current folder that the user named.
std::string PathToLoad(const std::string& path) {
  return path.find('/') == std::string::npos ? "./" + path : path;
}

void* OpenLibrary(const std::string& path, std::string& error) {
  void* handle = dlopen(PathToLoad(path).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) error = dlerror();
  return handle;
}

void* FindSymbol(void* handle, const char* name) { return dlsym(handle, name); }

void CloseLibrary(void* handle) { dlclose(handle); }

#endif

// The function type is deduced from the field passed in, so the address is cast to that field's
// own signature. The field stays untouched when the name is not found.
template <typename Function>
bool ResolveEntryPoint(void* handle, const char* name, Function& function, std::string& error) {
  void* address = FindSymbol(handle, name);
  if (address == nullptr) {
    error = std::string("it has no entry point ") + name;
    return false;
  }
  function = reinterpret_cast<Function>(address);
  return true;
}

}  // namespace

bool LoadModule(const std::string& path, LoadedModule& module, std::string& error) {
  std::string reason;
  // Filled locally and copied out only once complete, so the caller's module is unchanged on
  // failure.
  LoadedModule loaded;
  loaded.handle = OpenLibrary(path, reason);
  if (loaded.handle == nullptr) {
    error = "cannot load module " + path + ": " + reason;
    return false;
  }
  // Stops at the first one missing, which is the one named.
  bool complete = ResolveEntryPoint(loaded.handle, "SQLoad", loaded.load, reason) &&
                  ResolveEntryPoint(loaded.handle, "SQPulse", loaded.pulse, reason) &&
                  ResolveEntryPoint(loaded.handle, "SQUnload", loaded.unload, reason) &&
                  ResolveEntryPoint(loaded.handle, "SQCallback", loaded.callback, reason);
  if (!complete) {
    // The handle is closed here because the caller never receives it; `reason` is the host's own
    // string and outlives the library.
    CloseLibrary(loaded.handle);
    error = "cannot use module " + path + ": " + reason;
    return false;
  }
  module = loaded;
  return true;
}

const char* DefaultModuleFileName() {
#if defined(_WIN32)
  return "Corvay_Watchlist.dll";
#else
  return "Corvay_Watchlist.so";
#endif
}
