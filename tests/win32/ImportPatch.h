// Sends one module's calls of one imported function elsewhere while it
// lives, by its slot in that module's import address table.
#pragma once

#include <windows.h>

#include <functional>

class ImportPatch {
 public:
  ImportPatch(HMODULE module, const char* dll, const char* function, void* replacement);
  // Puts the original back.
  ~ImportPatch();
  ImportPatch(const ImportPatch&) = delete;
  ImportPatch& operator=(const ImportPatch&) = delete;

  // The module imports the function, and its slot was replaced.
  bool ok() const { return slot_ != nullptr; }
  void* original() const { return original_; }

 private:
  void** slot_ = nullptr;
  void* original_ = nullptr;
};

// Stores a pointer into a table that may lie in read-only memory.
bool StoreSlot(void** slot, void* value);

// Each function that `module` imports by name from `dll`, with its slot in
// the import address table.
void ForEachImport(HMODULE module, const char* dll,
                   const std::function<void(void** slot, const char* name)>& each);
