// Counts one module's calls into whole DLLs while it lives: every function
// that the module imports by name from them goes through a thunk of its own
// that counts the call and jumps on, so that any signature passes unchanged.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

class ImportCounter {
 public:
  ImportCounter(HMODULE module, const std::vector<const char*>& dlls);
  // Puts the originals back; the thunks stay, for a call already on its way.
  ~ImportCounter();
  ImportCounter(const ImportCounter&) = delete;
  ImportCounter& operator=(const ImportCounter&) = delete;

  // Functions counted; 0 when the module imports none of them.
  size_t Functions() const { return count_; }
  // Calls so far, from any thread: in all, and for each function called.
  long Total() const;
  std::vector<std::pair<std::string, long>> Calls() const;

 private:
  struct Thunk;
  Thunk* thunks_ = nullptr;
  size_t count_ = 0;
  std::vector<void**> slots_;
};
