#pragma once
// Owning handles for GLib-allocated things, so every early return releases them.
#include <glib-object.h>

#include "base/unique_handle.hpp"

namespace nerova::desktop::gtk {

// One strong reference to a GObject.
template <class T>
using GObjectPtr = UniquePtr<T, g_object_unref>;

// Takes over a reference the caller owns; a floating one is sunk first.
template <class T>
[[nodiscard]] GObjectPtr<T> adopt_object(T* object) {
  if (object != nullptr && g_object_is_floating(object)) g_object_ref_sink(object);
  return GObjectPtr<T>(object);
}

// Adds a reference of its own.
template <class T>
[[nodiscard]] GObjectPtr<T> retain_object(T* object) {
  if (object != nullptr) g_object_ref(object);
  return GObjectPtr<T>(object);
}

using GErrorPtr = UniquePtr<GError, g_error_free>;
using GCharPtr = UniquePtr<char, g_free>;
using GBytesPtr = UniquePtr<GBytes, g_bytes_unref>;

}  // namespace nerova::desktop::gtk
