package ztcapture

// int64Args: a 64-bit argument takes one register.
func int64Args(v int64) []uintptr {
	return []uintptr{uintptr(v)}
}
