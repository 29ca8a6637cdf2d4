#include "song_notifier.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "deployment.h"
#include "gobject_ptr.h"
#include "log.h"

namespace velmoran::shell {

namespace {
constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr std::size_t kMaxCoverBytes = std::size_t{4} * 1024 * 1024;
constexpr int kCoverSize = 256;  // the longer side of the picture sent, in pixels
// A cover larger than this is not decoded: a small file can name a picture of gigabytes.
constexpr int kMaxCoverSide = 8192;
constexpr long long kMaxCoverPixels = 4096LL * 4096;

// Before any pixel is decoded: refuses a picture past the bounds (a size of 0 makes the loader
// stop), and asks the loader for the small size at once (JPEG then decodes at that size).
void on_size_prepared(GdkPixbufLoader* loader, int width, int height, gpointer refused) {
  if (width <= 0 || height <= 0 || width > kMaxCoverSide || height > kMaxCoverSide ||
      static_cast<long long>(width) * height > kMaxCoverPixels) {
    *static_cast<std::string*>(refused) = std::to_string(width) + "x" + std::to_string(height) + " pixels";
    gdk_pixbuf_loader_set_size(loader, 0, 0);
    return;
  }
  const double scale = std::min(1.0, double(kCoverSize) / std::max(width, height));
  if (scale < 1.0) {
    gdk_pixbuf_loader_set_size(loader, std::max(1, int(width * scale)), std::max(1, int(height * scale)));
  }
}

// The picture as the notification service's image-data hint (iiibiiay), scaled down to kCoverSize,
// not floating; null when the bytes are no picture or one past the bounds. Runs on a worker thread.
GVariant* image_data(const std::string& bytes) {
  g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new();
  std::string refused;
  g_signal_connect(loader, "size-prepared", G_CALLBACK(on_size_prepared), &refused);
  g_autoptr(GError) error = nullptr;
  const bool written =
      gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &error);
  const bool closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr);
  if (!refused.empty()) {
    log_line("[notify] cover refused: " + refused);
    return nullptr;
  }
  GdkPixbuf* loaded = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (!loaded) return nullptr;
  const int w = gdk_pixbuf_get_width(loaded), h = gdk_pixbuf_get_height(loaded);
  const double scale = std::min(1.0, double(kCoverSize) / std::max(w, h));
  g_autoptr(GdkPixbuf) pixbuf = scale < 1.0 ? gdk_pixbuf_scale_simple(loaded, std::max(1, int(w * scale)),
                                                                      std::max(1, int(h * scale)), GDK_INTERP_BILINEAR)
                                            : GDK_PIXBUF(g_object_ref(loaded));
  const int pw = gdk_pixbuf_get_width(pixbuf), ph = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf), channels = gdk_pixbuf_get_n_channels(pixbuf);
  // The last row holds only its pixels, not the padding of a full stride.
  const gsize size =
      gsize(stride) * (ph - 1) + gsize(pw) * channels * ((gdk_pixbuf_get_bits_per_sample(pixbuf) + 7) / 8);
  GVariant* data = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, gdk_pixbuf_read_pixels(pixbuf), size, 1);
  return g_variant_ref_sink(g_variant_new("(iiibii@ay)", pw, ph, stride, gdk_pixbuf_get_has_alpha(pixbuf),
                                          gdk_pixbuf_get_bits_per_sample(pixbuf), channels, data));
}

}  // namespace

// Lives as long as a call to the service or a cover on its way still needs it; cancelled when the
// notifier goes, so that their answers end there.
struct SongNotifier::State {
  GObjectPtr<GDBusConnection> bus;
  std::shared_ptr<HttpClient> http;
  GObjectPtr<GCancellable> cancellable{g_cancellable_new()};
  guint32 last_id = 0;         // the notification on screen, replaced by the next
  unsigned long long seq = 0;  // the newest song asked for
  bool warned = false;

  void send(const SongNotification& song, GVariant* image) {
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
    g_variant_builder_add(&hints, "{sv}", "transient", g_variant_new_boolean(TRUE));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(deployment::kAppId));
    if (image) g_variant_builder_add(&hints, "{sv}", "image-data", image);
    g_autofree char* summary = g_utf8_make_valid(song.summary.c_str(), -1);
    g_autofree char* body = g_utf8_make_valid(song.body.c_str(), -1);
    GVariant* params = g_variant_new("(susss@asa{sv}i)", deployment::kProductName, last_id, deployment::kAppId, summary,
                                     body, g_variant_new_strv(nullptr, 0), &hints, -1);
    // The state outlives the call: the reply keeps it alive.
    auto* keep = new std::shared_ptr<State>(self.lock());
    g_dbus_connection_call(
        bus.get(), kService, kPath, kService, "Notify", params, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000,
        cancellable.get(),
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<State>> held(static_cast<std::shared_ptr<State>*>(data));
          g_autoptr(GError) error = nullptr;
          g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) || !*held) return;
          State& st = **held;
          if (!reply) {
            if (!st.warned) log_line(std::string("[notify] no notification shown: ") + error->message);
            st.warned = true;
            return;
          }
          g_variant_get(reply, "(u)", &st.last_id);
          st.warned = false;
        },
        keep);
  }

  // Weak, since a strong reference to itself would keep the state alive for good. The constructor
  // sets it before any send().
  std::weak_ptr<State> self;
};

SongNotifier::SongNotifier(GDBusConnection* bus, std::shared_ptr<HttpClient> http) : state_(std::make_shared<State>()) {
  state_->bus = ref_object(bus);
  state_->http = std::move(http);
  state_->self = state_;
}

SongNotifier::~SongNotifier() { g_cancellable_cancel(state_->cancellable.get()); }

void SongNotifier::show(const SongNotification& song) {
  if (!state_->bus) return;
  const auto seq = ++state_->seq;
  if (song.cover.empty() || !state_->http) {
    state_->send(song, nullptr);
    return;
  }
  // The cover first, on the client's thread; the notification goes out on the main thread.
  struct Arrived {
    std::weak_ptr<State> state;
    unsigned long long seq;
    SongNotification song;
    std::string bytes;
  };
  HttpClientRequest request;
  request.url = song.cover;
  request.max_body_bytes = kMaxCoverBytes;
  request.total_timeout = std::chrono::seconds(30);
  std::weak_ptr<State> weak = state_;
  state_->http->send(std::move(request), [weak, seq, song](HttpClientResult result) {
    auto* arrived = new Arrived{weak, seq, song, {}};
    if (result.ok() && result.value().status == 200) arrived->bytes = std::move(result.value().body);
    // Decoded on a worker of GIO's pool (not the client's thread, which serves every transfer);
    // the task's callback, and the notification, come back on the main thread.
    g_autoptr(GTask) task = g_task_new(
        nullptr, nullptr,
        +[](GObject*, GAsyncResult* res, gpointer) {
          GTask* t = G_TASK(res);
          auto* a = static_cast<Arrived*>(g_task_get_task_data(t));
          const GVariantPtr image(static_cast<GVariant*>(g_task_propagate_pointer(t, nullptr)));
          const auto st = a->state.lock();
          if (st && a->seq == st->seq) st->send(a->song, image.get());  // else gone, or a newer song came
        },
        nullptr);
    g_task_set_task_data(
        task, arrived, +[](gpointer data) { delete static_cast<Arrived*>(data); });
    g_task_run_in_thread(
        task, +[](GTask* t, gpointer, gpointer data, GCancellable*) {
          const auto* a = static_cast<Arrived*>(data);
          GVariant* image = a->bytes.empty() ? nullptr : image_data(a->bytes);
          g_task_return_pointer(t, image, image ? reinterpret_cast<GDestroyNotify>(g_variant_unref) : nullptr);
        });
  });
}

}  // namespace velmoran::shell
