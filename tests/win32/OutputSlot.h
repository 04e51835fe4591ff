// The index of DuplicateOutput in IDXGIOutput1's interface table.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif
size_t DuplicateOutputSlot(void);
#ifdef __cplusplus
}
#endif
