/* The place of DuplicateOutput in IDXGIOutput1's interface table, read
 * from the SDK's C declaration of that table rather than counted by hand. */
#include <stddef.h>

#include <dxgi1_5.h>

#include "OutputSlot.h"

size_t DuplicateOutputSlot(void) {
  return offsetof(IDXGIOutput1Vtbl, DuplicateOutput) / sizeof(void*);
}

size_t DuplicateOutput1Slot(void) {
  return offsetof(IDXGIOutput5Vtbl, DuplicateOutput1) / sizeof(void*);
}
