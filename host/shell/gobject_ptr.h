#pragma once
// Owning holders for GLib and GObject references, so that an object's clean-up is the destructors
// of its members, in the reverse order of their declaration. Locals within one function can keep
// using g_autoptr and g_autofree; these are for members and for ownership that moves.
#include <gio/gio.h>

#include <memory>
#include <utility>

namespace velmoran::shell {

// Frees with a GLib function: GOwned<GVariant, g_variant_unref>, GOwned<char, g_free>.
template <auto Free>
struct FreeWith {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};
template <typename T, auto Free>
using GOwned = std::unique_ptr<T, FreeWith<Free>>;

// One reference to a GObject of any type.
template <typename T>
using GObjectPtr = GOwned<T, g_object_unref>;

using GCharPtr = GOwned<char, g_free>;
using GVariantPtr = GOwned<GVariant, g_variant_unref>;
using GErrorPtr = GOwned<GError, g_error_free>;

// Takes a reference of its own: the holder and the caller both own one.
template <typename T>
GObjectPtr<T> ref_object(T* object) {
  return GObjectPtr<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

// A numeric GLib id (a main-loop source, a bus name owned or watched), released with `Release`
// when the holder goes, unless it is 0.
template <auto Release>
class GId {
 public:
  GId() = default;
  explicit GId(guint id) : id_(id) {}
  GId(GId&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
  GId& operator=(GId&& other) noexcept {
    if (this != &other) reset(std::exchange(other.id_, 0));
    return *this;
  }
  GId(const GId&) = delete;
  GId& operator=(const GId&) = delete;
  ~GId() { reset(); }

  void reset(guint id = 0) {
    if (id_) Release(id_);
    id_ = id;
  }
  // The id ended by itself (a source whose callback returned G_SOURCE_REMOVE): nothing to release.
  void forget() { id_ = 0; }
  guint get() const { return id_; }
  explicit operator bool() const { return id_ != 0; }

 private:
  guint id_ = 0;
};

using SourceId = GId<g_source_remove>;
using BusNameOwner = GId<g_bus_unown_name>;
using BusNameWatch = GId<g_bus_unwatch_name>;

// An id that belongs to a D-Bus connection (an exported object, a signal subscription); the
// holder keeps the connection alive and gives the id back to it.
template <auto Release>
class BusId {
 public:
  BusId() = default;
  BusId(GDBusConnection* bus, guint id) : bus_(id ? ref_object(bus) : nullptr), id_(id) {}
  BusId(BusId&& other) noexcept : bus_(std::move(other.bus_)), id_(std::exchange(other.id_, 0)) {}
  BusId& operator=(BusId&& other) noexcept {
    if (this != &other) {
      reset();
      bus_ = std::move(other.bus_);
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  BusId(const BusId&) = delete;
  BusId& operator=(const BusId&) = delete;
  ~BusId() { reset(); }

  void reset() {
    if (id_ && bus_) Release(bus_.get(), id_);
    id_ = 0;
    bus_.reset();
  }
  guint get() const { return id_; }
  explicit operator bool() const { return id_ != 0; }

 private:
  GObjectPtr<GDBusConnection> bus_;
  guint id_ = 0;
};

using BusObject = BusId<g_dbus_connection_unregister_object>;
using BusSubscription = BusId<g_dbus_connection_signal_unsubscribe>;

// A signal handler on an object that may be finalized before the holder goes: the object is held
// weakly, and the handler is disconnected with the holder while the object lives.
class SignalConnection {
 public:
  SignalConnection() { g_weak_ref_init(&object_, nullptr); }
  SignalConnection(gpointer object, gulong handler) : handler_(handler) { g_weak_ref_init(&object_, object); }
  SignalConnection(SignalConnection&& other) noexcept : handler_(std::exchange(other.handler_, 0)) {
    GObject* object = static_cast<GObject*>(g_weak_ref_get(&other.object_));
    g_weak_ref_init(&object_, object);
    if (object) g_object_unref(object);
    g_weak_ref_set(&other.object_, nullptr);
  }
  SignalConnection& operator=(SignalConnection&& other) noexcept {
    if (this != &other) {
      disconnect();
      GObject* object = static_cast<GObject*>(g_weak_ref_get(&other.object_));
      g_weak_ref_set(&object_, object);
      if (object) g_object_unref(object);
      g_weak_ref_set(&other.object_, nullptr);
      handler_ = std::exchange(other.handler_, 0);
    }
    return *this;
  }
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;
  ~SignalConnection() {
    disconnect();
    g_weak_ref_clear(&object_);
  }

  void disconnect() {
    if (GObject* object = static_cast<GObject*>(g_weak_ref_get(&object_))) {
      if (handler_) g_signal_handler_disconnect(object, handler_);
      g_object_unref(object);
    }
    g_weak_ref_set(&object_, nullptr);
    handler_ = 0;
  }

 private:
  GWeakRef object_;
  gulong handler_ = 0;
};

// Cancels its GCancellable when it goes: the pending calls that were given it end as cancelled,
// and their callbacks, which check for that first, no longer reach the holder's owner.
class CancelOnDrop {
 public:
  CancelOnDrop() : cancellable_(g_cancellable_new()) {}
  CancelOnDrop(const CancelOnDrop&) = delete;
  CancelOnDrop& operator=(const CancelOnDrop&) = delete;
  ~CancelOnDrop() { g_cancellable_cancel(cancellable_.get()); }
  GCancellable* get() const { return cancellable_.get(); }

 private:
  GObjectPtr<GCancellable> cancellable_;
};

}  // namespace velmoran::shell
