/*
 * Fills a table of GDI+ function pointers from the DLL and brackets their use with start-up and
 * shutdown. The table is all or nothing, so one usable() test stands for all its entries.
 */
#include "platform/windows/gdiplus_api.hpp"

#include <type_traits>

namespace velkar::win {

bool GdiplusApi::usable() const {
  bool all = true;
  for_each_gdiplus_entry(*this, [&all](auto entry, const char*) { all = all && entry != nullptr; });
  return all;
}

GdiplusApi resolve_gdiplus_api(const std::function<FARPROC(const char* name)>& lookup) {
  GdiplusApi api;
  bool complete = true;
  for_each_gdiplus_entry(api, [&](auto& entry, const char* name) {
    // The visitor cannot stop early, so visits after the first gap return without a lookup.
    if (!complete) return;
    const FARPROC address = lookup(name);
    complete = address != nullptr;
    entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(reinterpret_cast<void*>(address));
  });
  return complete ? api : GdiplusApi{};
}

const GdiplusApi& gdiplus_api() {
  static const GdiplusApi api = [] {
    const HMODULE module = LoadLibraryW(L"gdiplus.dll");
    if (!module) return GdiplusApi{};
    GdiplusApi resolved = resolve_gdiplus_api([module](const char* name) { return GetProcAddress(module, name); });
    resolved.module = module;
    return resolved;
  }();
  return api;
}

GdiplusSession::GdiplusSession(const GdiplusApi& api) : api_(api) {
  // In an unusable table startup may be null; returning here leaves started_ false, so the
  // destructor skips shutdown too.
  if (!api_.usable()) return;
  const GdiplusStartupInput input;
  started_ = api_.startup(&token_, &input, nullptr) == 0;
}

GdiplusSession::~GdiplusSession() {
  if (started_) api_.shutdown(token_);
}

}  // namespace velkar::win
