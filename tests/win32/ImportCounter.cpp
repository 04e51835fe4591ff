#include "ImportCounter.h"

#include <cstdint>
#include <cstring>

#include "ImportPatch.h"

// lock inc dword [calls]; jmp [original]. In 64 bits both operands are
// relative to the next instruction, in 32 bits they are absolute.
struct ImportCounter::Thunk {
  uint8_t code[16];
  void* original;
  volatile LONG calls;
  const char* name;
};

namespace {

void Put32(uint8_t* at, uint32_t value) { std::memcpy(at, &value, 4); }

uint32_t Operand(const uint8_t* next, const void* target) {
#ifdef _WIN64
  return static_cast<uint32_t>(reinterpret_cast<intptr_t>(target) -
                               reinterpret_cast<intptr_t>(next));
#else
  (void)next;
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(target));
#endif
}

}  // namespace

ImportCounter::ImportCounter(HMODULE module, const std::vector<const char*>& dlls) {
  std::vector<std::pair<void**, const char*>> found;
  for (const char* dll : dlls)
    ForEachImport(module, dll, [&](void** slot, const char* name) { found.push_back({slot, name}); });
  if (found.empty()) return;
  thunks_ = static_cast<Thunk*>(VirtualAlloc(nullptr, sizeof(Thunk) * found.size(),
                                             MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
  if (!thunks_) return;
  for (const auto& [slot, name] : found) {
    Thunk& t = thunks_[count_];
    t.original = *slot;
    t.calls = 0;
    t.name = name;
    const uint8_t prefix[] = {0xF0, 0xFF, 0x05};
    std::memcpy(t.code, prefix, 3);
    Put32(t.code + 3, Operand(t.code + 7, const_cast<LONG*>(&t.calls)));
    t.code[7] = 0xFF;
    t.code[8] = 0x25;
    Put32(t.code + 9, Operand(t.code + 13, &t.original));
    t.code[13] = t.code[14] = t.code[15] = 0xCC;
    ++count_;
  }
  FlushInstructionCache(GetCurrentProcess(), thunks_, sizeof(Thunk) * count_);
  for (size_t i = 0; i < count_; ++i)
    if (StoreSlot(found[i].first, thunks_[i].code)) slots_.push_back(found[i].first);
    else slots_.push_back(nullptr);
}

ImportCounter::~ImportCounter() {
  for (size_t i = 0; i < slots_.size(); ++i)
    if (slots_[i]) StoreSlot(slots_[i], thunks_[i].original);
}

long ImportCounter::Total() const {
  long total = 0;
  for (size_t i = 0; i < count_; ++i) total += thunks_[i].calls;
  return total;
}

std::vector<std::pair<std::string, long>> ImportCounter::Calls() const {
  std::vector<std::pair<std::string, long>> calls;
  for (size_t i = 0; i < count_; ++i)
    if (thunks_[i].calls) calls.emplace_back(thunks_[i].name, thunks_[i].calls);
  return calls;
}
