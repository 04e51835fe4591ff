// Scratch arrays that a capturer keeps between frames: grown when a call
// needs more, never shrunk, so that a steady frame allocates nothing.
#pragma once

#include <new>

// `array` holding at least n entries (and never none, so that a request of
// 0 still yields an array), or null when it had to grow and could not; a
// failed growth keeps the old array.
template <class T, class Size>
T* Reserve(T*& array, Size& capacity, Size n) {
  if (array && n <= capacity) return array;
  Size want = n > 0 ? n : 1;
  T* grown = new (std::nothrow) T[want];
  if (!grown) return nullptr;
  delete[] array;
  array = grown;
  capacity = want;
  return array;
}
