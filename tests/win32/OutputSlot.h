// The index of DuplicateOutput in IDXGIOutput1's interface table.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif
size_t DuplicateOutputSlot(void);
/* DuplicateOutput1's in IDXGIOutput5's, which extends the same table. */
size_t DuplicateOutput1Slot(void);
#ifdef __cplusplus
}
#endif
