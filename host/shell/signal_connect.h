#pragma once
// Typed connections to GLib signals and main-loop sources, so that no handler casts `gpointer`
// back by hand. The handler's parameter list is the signal's C signature without the trailing
// user data; the one cast to GCallback happens here, against a trampoline of exactly that type.
//
//   // A member function: the signature comes from it.
//   gboolean MiniWindow::on_focus_out(GtkWidget* widget, GdkEvent* event);
//   keep(connect(window, "focus-out-event", this, &MiniWindow::on_focus_out));
//   // Any callable, its signature spelled out (lambdas may capture; the copy lives as long as
//   // the connection):
//   keep(connect<void(GObject*, GParamSpec*)>(settings, "notify::gtk-theme-name",
//                                             [this](GObject*, GParamSpec*) { restyle_soon(); }));
//
// A signature whose parameter count or return type does not match the signal's is refused at the
// connection with a critical warning, and nothing is connected.
#include <glib-object.h>

#include <tuple>
#include <type_traits>
#include <utility>

#include "gobject_ptr.h"

namespace velmoran::shell {

namespace signal_detail {

template <typename Signature, typename F>
struct Handler;

template <typename R, typename... Args, typename F>
struct Handler<R(Args...), F> {
  static_assert(sizeof...(Args) >= 1, "a signal handler takes the emitting instance first");
  static_assert((std::is_pointer_v<std::tuple_element_t<0, std::tuple<Args...>>>),
                "the first parameter is the emitting instance, a pointer");
  static_assert(std::is_invocable_r_v<R, F&, Args...>, "the handler cannot take the signal's parameters");

  static constexpr guint kParams = sizeof...(Args) - 1;
  static constexpr bool kReturnsValue = !std::is_void_v<R>;
  static R call(Args... args, gpointer data) { return static_cast<R>((*static_cast<F*>(data))(args...)); }
  static void destroy(gpointer data, GClosure*) { delete static_cast<F*>(data); }
};

// Whether a signal of `object` has `n_params` parameters after the instance and returns nothing
// (or something, as `returns_value` says).
inline bool matches(gpointer object, const char* signal, guint n_params, bool returns_value) {
  guint id = 0;
  GQuark detail = 0;
  if (!g_signal_parse_name(signal, G_OBJECT_TYPE(object), &id, &detail, TRUE)) return false;
  GSignalQuery query{};
  g_signal_query(id, &query);
  const bool has_value = (query.return_type & ~G_SIGNAL_TYPE_STATIC_SCOPE) != G_TYPE_NONE;
  return query.n_params == n_params && has_value == returns_value;
}

}  // namespace signal_detail

template <typename Signature, typename F>
[[nodiscard]] SignalConnection connect(gpointer object, const char* signal, F handler) {
  using H = signal_detail::Handler<Signature, std::decay_t<F>>;
  if (!signal_detail::matches(object, signal, H::kParams, H::kReturnsValue)) {
    g_critical("signal %s of %s does not have the handler's signature", signal, G_OBJECT_TYPE_NAME(object));
    return {};
  }
  auto* data = new std::decay_t<F>(std::move(handler));
  const gulong id = g_signal_connect_data(object, signal, G_CALLBACK(&H::call), data, &H::destroy, GConnectFlags{});
  return SignalConnection(object, id);
}

// A member function of `self` as the handler; the signature is the member function's.
template <typename T, typename R, typename... Args>
[[nodiscard]] SignalConnection connect(gpointer object, const char* signal, T* self, R (T::*method)(Args...)) {
  return connect<R(Args...)>(object, signal, [self, method](Args... args) -> R { return (self->*method)(args...); });
}

// A C callback whose last parameter is the user data, calling the member function `Method` of the
// object given as that data; its type follows from the member function's, so that passing it
// where GLib wants another callback type does not compile:
//   g_bus_watch_name_on_connection(bus, name, flags, member_callback<&Item::on_watcher>,
//                                  member_callback<&Item::on_watcher_gone>, this, nullptr);
template <auto Method>
struct MemberCallback;
template <typename T, typename R, typename... Args, R (T::*Method)(Args...)>
struct MemberCallback<Method> {
  static R call(Args... args, gpointer self) { return (static_cast<T*>(self)->*Method)(args...); }
};
template <typename T, typename R, typename... Args, R (T::*Method)(Args...) const>
struct MemberCallback<Method> {
  static R call(Args... args, gpointer self) { return (static_cast<const T*>(self)->*Method)(args...); }
};
template <auto Method>
inline constexpr auto member_callback = &MemberCallback<Method>::call;

// Runs `f` once after `ms` milliseconds (0: when the main loop is next idle); the id, for a
// SourceId that is given back with forget() inside `f` or released before it runs.
template <typename F>
[[nodiscard]] guint run_once(guint ms, F f) {
  static_assert(std::is_invocable_r_v<void, F&>, "the callback takes nothing");
  auto* data = new F(std::move(f));
  const auto call = +[](gpointer d) -> gboolean {
    (*static_cast<F*>(d))();
    return G_SOURCE_REMOVE;
  };
  const auto destroy = +[](gpointer d) { delete static_cast<F*>(d); };
  return ms == 0 ? g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, call, data, destroy)
                 : g_timeout_add_full(G_PRIORITY_DEFAULT, ms, call, data, destroy);
}

// The callback of a GIO asynchronous call: `f(source, result)` once, then freed. Give the call a
// cancellable that its owner cancels when it goes, and let `f` check for the cancellation first.
template <typename F>
struct AsyncReady {
  static_assert(std::is_invocable_r_v<void, F&, GObject*, GAsyncResult*>,
                "the callback takes (GObject*, GAsyncResult*)");
  static void call(GObject* source, GAsyncResult* result, gpointer data) {
    auto* f = static_cast<F*>(data);
    (*f)(source, result);
    delete f;
  }
};
template <typename F>
std::pair<GAsyncReadyCallback, gpointer> async_ready(F f) {
  return {&AsyncReady<F>::call, new F(std::move(f))};
}

}  // namespace velmoran::shell
