// The floor of this architecture for the player bench: one GTK window with one WebKitWebView whose
// page is nothing but an <audio autoplay> element playing the given stream. Autoplay is allowed on
// the view, as in the program; nothing else is set. SIGUSR1 hides the window, SIGTERM ends it.
// CERT_FILE (PEM), when given, is trusted for the stream's host, as the program trusts the rig's.
//   velmoran_bench_bare https://127.0.0.1:PORT/listen/station/radio.mp3 [CERT_FILE]
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s STREAM_URL [CERT_FILE]\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);
  if (argc == 3) {
    GError* error = nullptr;
    GTlsCertificate* cert = g_tls_certificate_new_from_file(argv[2], &error);
    if (!cert) {
      std::fprintf(stderr, "%s: %s\n", argv[2], error->message);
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
