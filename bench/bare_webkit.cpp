// The floor of this architecture for the player bench: one GTK window with one WebKitWebView whose
// page is nothing but an <audio autoplay> element playing the given stream. Autoplay is allowed on
// the view, as in the program; nothing else is set. SIGUSR1 hides the window, SIGTERM ends it.
// CERT_FILE (PEM), when given, is trusted for the stream's host, as the program trusts the rig's.
// VELMORAN_BARE_CACHE_MODEL (document-viewer, document-browser or web-browser, WebKit's default)
// sets the web context's cache model, to compare what each keeps while the stream plays.
//   velmoran_bench_bare https://127.0.0.1:PORT/listen/station/radio.mp3 [CERT_FILE]
// The floor of a page-to-host round trip: a script message handler that answers at once with the
// value it got; the page times N calls of it and the figures are printed, then the program ends.
//   velmoran_bench_bare --echo N
// The load of a page from a private secure scheme, as the program serves its content: files of DIR
// under app://localhost/; the page posts a text to the handler "done", which is printed, then the
// program ends.
//   velmoran_bench_bare --serve DIR URL
// A shown window of the given size on a page at URI (a still page, a page running one animation),
// nothing else set: the floor of what a shown window costs. SIGTERM ends it.
//   velmoran_bench_bare --show URI WIDTH HEIGHT
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The figures go to the bench script through stdout; a failed write leaves it without them, and
// it says so.
void print_line(const char* text) {
  static_cast<void>(std::printf("%s\n", text));
  static_cast<void>(std::fflush(stdout));
}

// A window's width or height from the command line; 0 when it is not a number.
int dimension(const char* text) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && value > 0 && value < 100000 ? static_cast<int>(value) : 0;
}

constexpr const char* kEchoPage = R"(<!doctype html><html><body><script>
(async () => {
  const h = window.webkit.messageHandlers.echo;
  const n = Number(location.hash.slice(1));
  const times = [];
  for (let i = 0; i < n; i++) {
    const t0 = performance.now();
    await h.postMessage({ kind: 'invoke', command: 'prefs_get', args: { key: 'bench' } });
    times.push(performance.now() - t0);
  }
  times.sort((a, b) => a - b);
  const sum = times.reduce((a, b) => a + b, 0);
  window.webkit.messageHandlers.done.postMessage(JSON.stringify({ mean: sum / n, median: times[Math.floor(n / 2)],
    p99: times[Math.min(n - 1, Math.floor(n * 0.99))] }));
})();
</script></body></html>)";

int echo(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "echo", nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "done", nullptr);
  g_signal_connect(ucm, "script-message-with-reply-received::echo",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) -> gboolean {
                     webkit_script_message_reply_return_value(reply, value);
                     return TRUE;
                   }), nullptr);
  g_signal_connect(ucm, "script-message-with-reply-received::done",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply*, gpointer) -> gboolean {
                     char* text = jsc_value_to_string(value);
                     print_line(text);
                     g_free(text);
                     gtk_main_quit();
                     return TRUE;
                   }), nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 430, 900);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(ucm);
  gtk_container_add(GTK_CONTAINER(window), view);
  std::string base = std::string("http://localhost/#") + argv[2];
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kEchoPage, base.c_str());
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

void on_app_request(WebKitURISchemeRequest* request, gpointer dir) {
  std::string path = static_cast<const char*>(dir);
  path += webkit_uri_scheme_request_get_path(request);
  gchar* data = nullptr;
  gsize length = 0;
  if (path.find("..") != std::string::npos || !g_file_get_contents(path.c_str(), &data, &length, nullptr)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* mime = g_str_has_suffix(path.c_str(), ".html") ? "text/html" : "text/javascript";
  GInputStream* stream = g_memory_input_stream_new_from_data(data, static_cast<gssize>(length), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(length), mime);
  g_object_unref(stream);
}

int serve(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "app", on_app_request, argv[2], nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(ucm, "done");
  g_signal_connect(ucm, "script-message-received::done",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
                     char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
                     print_line(text);
                     g_free(text);
                     gtk_main_quit();
                   }), nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 430, 900);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(ucm);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[3]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

int show(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), dimension(argv[3]), dimension(argv[4]));
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_unix_signal_add(SIGTERM, [](gpointer) -> gboolean { gtk_main_quit(); return G_SOURCE_REMOVE; }, nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[2]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--echo") return echo(argc, argv);
  if (argc == 4 && std::string(argv[1]) == "--serve") return serve(argc, argv);
  if (argc == 5 && std::string(argv[1]) == "--show") return show(argc, argv);
  if (argc != 2 && argc != 3) {
    static_cast<void>(std::fprintf(stderr, "usage: %s STREAM_URL [CERT_FILE]\n", argv[0]));
    return 2;
  }
  gtk_init(&argc, &argv);
  if (const char* model = std::getenv("VELMORAN_BARE_CACHE_MODEL")) {
    const std::string name = model;
    webkit_web_context_set_cache_model(webkit_web_context_get_default(),
                                       name == "document-viewer"    ? WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER
                                       : name == "document-browser" ? WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER
                                                                    : WEBKIT_CACHE_MODEL_WEB_BROWSER);
  }
  if (argc == 3) {
    GError* error = nullptr;
    GTlsCertificate* cert = g_tls_certificate_new_from_file(argv[2], &error);
    if (!cert) {
      static_cast<void>(std::fprintf(stderr, "%s: %s\n", argv[2], error->message));
      return 1;
    }
    GUri* uri = g_uri_parse(argv[1], G_URI_FLAGS_NONE, nullptr);
    webkit_web_context_allow_tls_certificate_for_host(webkit_web_context_get_default(), cert,
                                                      uri ? g_uri_get_host(uri) : "127.0.0.1");
    if (uri) g_uri_unref(uri);
    g_object_unref(cert);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 430, 900);
  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "website-policies", policies, nullptr));
  g_object_unref(policies);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_unix_signal_add(SIGUSR1, [](gpointer w) -> gboolean { gtk_widget_hide(GTK_WIDGET(w)); return G_SOURCE_CONTINUE; }, window);
  g_unix_signal_add(SIGTERM, [](gpointer) -> gboolean { gtk_main_quit(); return G_SOURCE_REMOVE; }, nullptr);
  gchar* src = g_markup_escape_text(argv[1], -1);
  std::string html = std::string("<!doctype html><html><body><audio autoplay src=\"") + src + "\"></audio></body></html>";
  g_free(src);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), html.c_str(), "http://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
