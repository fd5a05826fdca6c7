#pragma once
// Owning handles for GLib values, so that none outlives the statement that made it.

#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <string>

namespace corvane::platform::glib {

struct ObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
template <class T>
using Object = std::unique_ptr<T, ObjectUnref>;

// Takes a reference of its own to an object the caller does not own.
template <class T>
Object<T> ref(T* object) {
  return Object<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using Error = std::unique_ptr<GError, ErrorFree>;

struct CharFree {
  void operator()(gchar* text) const { g_free(text); }
};
using Chars = std::unique_ptr<gchar, CharFree>;

struct BytesUnref {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
using Bytes = std::unique_ptr<GBytes, BytesUnref>;

inline std::string take_string(gchar* text) {
  Chars owned(text);
  return owned ? std::string(owned.get()) : std::string();
}

}  // namespace corvane::platform::glib
