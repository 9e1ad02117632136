// The multimedia class scheduler's "Games" task, what game and audio threads ask
// for: it lifts the thread into the real-time range while it runs, and the service
// keeps it from starving the rest. avrt.dll is loaded at run time from the system
// folder: a system without the service (or Wine) then gets the time-critical
// priority instead.
#include <windows.h>

#include "platform/thread_priority.hpp"

namespace velkar::os {
namespace {

using SetCharacteristics = HANDLE(WINAPI*)(LPCWSTR, LPDWORD);
using RevertCharacteristics = BOOL(WINAPI*)(HANDLE);

template <typename Function>
Function avrt_function(const char* name) {
  HMODULE avrt = GetModuleHandleW(L"avrt.dll");
  if (!avrt) avrt = LoadLibraryExW(L"avrt.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!avrt) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(avrt, name)));
}

}  // namespace

RaisedThreadPriority::RaisedThreadPriority() {
  if (const auto set = avrt_function<SetCharacteristics>("AvSetMmThreadCharacteristicsW")) {
    DWORD task_index = 0;
    if (HANDLE task = set(L"Games", &task_index)) {
      level_ = Level::Realtime;
      restore_ = reinterpret_cast<std::intptr_t>(task);
      return;
    }
  }
  const int before = GetThreadPriority(GetCurrentThread());
  if (before != THREAD_PRIORITY_ERROR_RETURN && SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL)) {
    level_ = Level::Raised;
    restore_ = before;
  }
}

RaisedThreadPriority::~RaisedThreadPriority() {
  if (level_ == Level::Realtime) {
    // The library stays loaded while a task handle is out, so this finds it.
    if (const auto revert = avrt_function<RevertCharacteristics>("AvRevertMmThreadCharacteristics")) {
      revert(reinterpret_cast<HANDLE>(restore_));
    }
  } else if (level_ == Level::Raised) {
    SetThreadPriority(GetCurrentThread(), static_cast<int>(restore_));
  }
}

}  // namespace velkar::os
