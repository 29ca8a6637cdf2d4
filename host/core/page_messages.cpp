/*
 * Checks and sorts the messages a page posts, and writes the JSON text sent back.
 * read_page_message() parses the text and passes the result to decode_page_message(), which
 * compares the token before it looks at any other field. Answers go through page_text(), which
 * falls back on page_json().
 */
#include "page_messages.h"

#include <sodium.h>

namespace velmoran {

std::string new_page_token() {
  unsigned char bytes[24];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

PageMessage decode_page_message(nlohmann::json message, std::string_view view_token) {
  PageMessage out;
  // Gives null for an absent or non-text field. The pointer leads into `message`, so it must not
  // be used once that field is moved.
  const auto text = [&](const char* field) -> const std::string* {
    if (!message.is_object()) return nullptr;
    const auto it = message.find(field);
    return it != message.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  };
  const std::string* token = text("token");
  // An empty view token matches nothing, and equal sizes are needed before sodium_memcmp() reads
  // both buffers. `kind` stays at its default, Refused.
  if (!token || view_token.empty() || token->size() != view_token.size() ||
      sodium_memcmp(token->data(), view_token.data(), view_token.size()) != 0) {
    out.error = "message refused";
    return out;
  }
  const std::string* kind = text("kind");
  const bool emit = kind && *kind == "emit";
  const std::string* name = text(emit ? "event" : "command");
  if (!kind || (!emit && *kind != "invoke") || !name) {
    out.kind = PageMessage::Kind::Malformed;
    out.error = "malformed message to the host";
    return out;
  }
  out.kind = emit ? PageMessage::Kind::Emit : PageMessage::Kind::Invoke;
  out.name = *name;
  const auto body = message.find(emit ? "payload" : "args");
  if (body != message.end()) out.body = std::move(*body);
  else if (!emit) out.body = nlohmann::json::object();
  return out;
}

PageMessage read_page_message(std::string_view json_text, std::string_view view_token) {
  nlohmann::json message = nlohmann::json::parse(json_text, nullptr, false);
  // Failed parses and non-objects become null, which has no token and is therefore refused.
  if (!message.is_object()) message = nullptr;
  return decode_page_message(std::move(message), view_token);
}

std::string page_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

std::string page_text(Answer answer) {
  return answer.written.empty() ? page_json(answer.value) : std::move(answer.written);
}

}  // namespace velmoran
