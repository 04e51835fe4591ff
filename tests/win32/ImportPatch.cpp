#include "ImportPatch.h"

#include <cstring>

void ForEachImport(HMODULE module, const char* dll,
                   const std::function<void(void** slot, const char* name)>& each) {
  if (!module) return;
  auto* base = reinterpret_cast<BYTE*>(module);
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (!imports.VirtualAddress) return;
  for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); d->Name;
       ++d) {
    if (_stricmp(reinterpret_cast<const char*>(base + d->Name), dll) != 0) continue;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
    for (; names->u1.AddressOfData; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      each(reinterpret_cast<void**>(&slots->u1.Function),
           reinterpret_cast<const char*>(byName->Name));
    }
  }
}

bool StoreSlot(void** slot, void* value) {
  DWORD old = 0;
  if (!VirtualProtect(slot, sizeof(void*), PAGE_READWRITE, &old)) return false;
  *slot = value;
  VirtualProtect(slot, sizeof(void*), old, &old);
  return true;
}

ImportPatch::ImportPatch(HMODULE module, const char* dll, const char* function,
                         void* replacement) {
  void** slot = nullptr;
  ForEachImport(module, dll, [&](void** at, const char* name) {
    if (!slot && std::strcmp(name, function) == 0) slot = at;
  });
  if (!slot) return;
  void* original = *slot;
  if (!StoreSlot(slot, replacement)) return;
  slot_ = slot;
  original_ = original;
}

ImportPatch::~ImportPatch() {
  if (slot_) StoreSlot(slot_, original_);
}
