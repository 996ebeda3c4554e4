// Owning pointers for what GLib hands out, so each reference is given back
// once, on every path out of a function.
#pragma once

#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <string>
#include <utility>

namespace mv::native {

template <auto Release>
struct GReleaser {
  template <typename T>
  void operator()(T* p) const {
    Release(p);
  }
};

// A GObject (or any type released with g_object_unref).
template <typename T>
using GRef = std::unique_ptr<T, GReleaser<g_object_unref>>;
// Text GLib allocated with g_malloc.
using GText = std::unique_ptr<char, GReleaser<g_free>>;
using GVariantRef = std::unique_ptr<GVariant, GReleaser<g_variant_unref>>;
using GUriRef = std::unique_ptr<GUri, GReleaser<g_uri_unref>>;
using GBytesRef = std::unique_ptr<GBytes, GReleaser<g_bytes_unref>>;
using GStrv = std::unique_ptr<char*, GReleaser<g_strfreev>>;
using GKeyFileRef = std::unique_ptr<GKeyFile, GReleaser<g_key_file_unref>>;
using GDirRef = std::unique_ptr<GDir, GReleaser<g_dir_close>>;

// The text of a GLib allocation, which is released; "" for null.
inline std::string takeText(char* text) {
  GText owned(text);
  return owned ? std::string(owned.get()) : std::string();
}

// Receives a GError from a call that reports one through GError**:
//   GErrorSlot error;
//   if (!g_file_get_contents(path, &data, nullptr, error.out())) log(error.message());
class GErrorSlot {
 public:
  GErrorSlot() = default;
  GErrorSlot(const GErrorSlot&) = delete;
  GErrorSlot& operator=(const GErrorSlot&) = delete;
  ~GErrorSlot() { reset(); }

  // Drops an earlier error, so a slot can serve several calls.
  GError** out() {
    reset();
    return &error_;
  }
  explicit operator bool() const { return error_ != nullptr; }
  const GError* get() const { return error_; }
  // "" when there is no error.
  std::string message() const { return error_ && error_->message ? error_->message : ""; }
  bool matches(GQuark domain, int code) const { return g_error_matches(error_, domain, code); }
  // Hands the error on (to g_propagate_error, say); the slot is empty after.
  GError* release() { return std::exchange(error_, nullptr); }

 private:
  void reset() { g_clear_error(&error_); }
  GError* error_ = nullptr;
};

}  // namespace mv::native
