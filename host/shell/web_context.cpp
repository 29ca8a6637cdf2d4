// The web context both views share: website data that persists, what WebKit keeps in memory, the
// certificate trusted for one host, and the host's own setters.
#include "deployment.h"
#include "web_host.h"

namespace velmoran::shell {
namespace {

// What WebKit keeps in memory while the radio plays for days in the tray.
//
// WebKit's network process copies every byte of a response it may store in its HTTP disk cache,
// and only decides at the end whether to store it, however the response's Cache-Control reads.
// The copy stops at an eighth of the disk cache's capacity. An endless radio stream never ends:
// with the default (web browser) model, whose disk cache takes 1 GB on a disk with 16 GB free, the
// network process grows with the stream's bitrate for hours, up to 128 MB per connection. The
// document browser model keeps an HTTP disk cache (for the covers the page warms) of at most 75 MB,
// so a stream's copy ends after at most about 9 MB, within about ten minutes of playing at
// 128 kbps, and is freed. Its memory cache also holds fewer pictures no page shows any more.
void apply_memory_settings(WebKitWebContext* context) {
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
}

}  // namespace

// Website data (localStorage, IndexedDB) and caches persist under the per-user XDG folders.
void WebHost::Impl::make_context() {
  g_autofree char* data_dir = g_build_filename(g_get_user_data_dir(), deployment::kAppId, "webdata", nullptr);
  g_autofree char* cache_dir = g_build_filename(g_get_user_cache_dir(), deployment::kAppId, "webcache", nullptr);
  g_autoptr(WebKitWebsiteDataManager) manager =
      webkit_website_data_manager_new("base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
  context.reset(webkit_web_context_new_with_website_data_manager(manager));
  apply_memory_settings(context.get());
}

WebHost::WebHost(PageDeployment deployment, CommandHandler on_command) : impl_(std::make_unique<Impl>()) {
  impl_->deployment = std::move(deployment);
  impl_->on_command = std::move(on_command);
  impl_->make_context();
  impl_->register_scheme();
  impl_->allow_automation_if_asked();
}

WebHost::~WebHost() = default;

Result<void> WebHost::trust_certificate_for_host(const std::string& cert_file, const std::string& host) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GTlsCertificate) cert = g_tls_certificate_new_from_file(cert_file.c_str(), &error);
  if (!cert) return fail(error ? error->message : "unreadable certificate");
  webkit_web_context_allow_tls_certificate_for_host(impl_->context.get(), cert, host.c_str());
  return succeeded();
}

void WebHost::set_playing_probe(std::function<bool()> playing) { impl_->playing = std::move(playing); }

void WebHost::set_main_page_lost_handler(std::function<void(bool reloading)> lost) {
  impl_->main_page_lost = std::move(lost);
}

}  // namespace velmoran::shell
