// The private "app" scheme: app://localhost/<path> serves the built-in content (content.h), and
// nothing else; it counts as a secure origin that fetch() may read.
#include <optional>
#include <string_view>

#include "content.h"
#include "web_host.h"

namespace velmoran::shell {

namespace web {

bool is_own_uri(const char* uri) {
  if (!uri) return false;
  g_autoptr(GUri) parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return false;
  const char* host = g_uri_get_host(parsed);
  return g_strcmp0(g_uri_get_scheme(parsed), kScheme) == 0 && g_strcmp0(host, kHost) == 0 &&
         g_uri_get_port(parsed) == -1;
}

std::string own_uri(std::string_view path) { return std::string(kScheme) + "://" + kHost + "/" + std::string(path); }

std::string page_uri(WindowId id) { return own_uri(id == WindowId::Main ? "index.html" : "mini.html"); }

const char* window_name(WindowId id) { return id == WindowId::Main ? "main" : "mini"; }

}  // namespace web

void WebHost::Impl::register_scheme() {
  webkit_web_context_register_uri_scheme(context.get(), web::kScheme, on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, web::kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, web::kScheme);
}

// Both outcomes fill the same stream, length, mime and status, so the request is finished in one
// place. An address that is not our own never reaches content::serve and gets the 404.
void WebHost::Impl::on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<content::Served> served;
  if (web::is_own_uri(uri)) served = content::serve(webkit_uri_scheme_request_get_path(request));
  g_autoptr(GInputStream) stream = nullptr;
  gint64 length = 0;
  const char* mime = nullptr;
  int status = 200;
  if (served) {
    // Taken before the body is moved away below.
    length = static_cast<gint64>(served->body.size());
    mime = served->mime.data();
    // WebKit may read the stream after this function returns, so the body moves to the heap
    // without a copy of its bytes, and the last reference to the GBytes deletes it. The pointer is
    // taken after the move, because a short string keeps its characters inside the object itself.
    auto* body = new std::string(std::move(served->body));
    g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    stream = g_memory_input_stream_new_from_bytes(bytes);
  } else {
    static constexpr std::string_view kNotFound = "404 Not Found: this path is not part of the program.\n";
    status = 404;
    length = kNotFound.size();
    mime = "text/plain";
    // The text has static storage, so the stream can borrow it and needs no free function.
    stream = g_memory_input_stream_new_from_data(kNotFound.data(), length, nullptr);
  }
  g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, status, status == 200 ? "OK" : "Not Found");
  webkit_uri_scheme_response_set_content_type(response, mime);
  // fetch() reads the type from the headers, so it must be there too.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime);
  soup_message_headers_set_content_length(headers, length);
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
}

}  // namespace velmoran::shell
