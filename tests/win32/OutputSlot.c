/* The place of DuplicateOutput in IDXGIOutput1's interface table, read
 * from the SDK's C declaration of that table rather than counted by hand. */
#include <stddef.h>

#include <dxgi1_2.h>

#include "OutputSlot.h"

size_t DuplicateOutputSlot(void) {
  return offsetof(IDXGIOutput1Vtbl, DuplicateOutput) / sizeof(void*);
}
