package ztcapture

// int64Args: a 64-bit argument of a __cdecl function takes two stack
// words, the low one first.
func int64Args(v int64) []uintptr {
	return []uintptr{uintptr(uint32(v)), uintptr(uint32(uint64(v) >> 32))}
}
