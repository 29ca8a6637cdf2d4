#pragma once
// The page-message protocol. A page reaches the host only by posting records through its view's
// message handler:
//   { token, kind: "invoke", command, args }   a host command; args default to {}
//   { token, kind: "emit", event, payload }    an event for every window; payload defaults to null
// Message handlers are visible to every frame of every page, so each view gets a token of its own
// when it is made, held only by the page interface of its top frame; a message counts only with the
// token of the view it came from.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "reply.h"

namespace velmoran {

struct PageMessage {  // NOLINT(bugprone-exception-escape): json's moves throw nothing; the check sees its asserts
  enum class Kind { Invoke, Emit, Refused, Malformed };
  Kind kind = Kind::Refused;
  std::string name;     // the command or the event
  nlohmann::json body;  // the args or the payload
  std::string error;    // the rejection text for Refused and Malformed
};

// A fresh random token for one view (hex text).
std::string new_page_token();

// Reads a message that arrived from the view whose token is `view_token`.
PageMessage decode_page_message(nlohmann::json message, std::string_view view_token);

// The same from the JSON text of what the page posted; anything that is not a JSON record is refused.
PageMessage read_page_message(std::string_view json_text, std::string_view view_token);

// A value as the JSON text a page receives (a command's answer, an event's payload); bytes that are
// not UTF-8 become U+FFFD and characters beyond ASCII are escaped, so any value can be sent.
std::string page_json(const nlohmann::json& value);

// A command's answer as that text: the text it was written as already, or else page_json(value).
std::string page_text(Answer answer);

// The body of the function that hands an event to the listeners of a page's interface. It is
// called with two arguments: `event` and `payload`, each the page_json() text of its value.
inline constexpr char kEventDispatchBody[] =
    "if (window.__velmoranDispatch) window.__velmoranDispatch(JSON.parse(event), JSON.parse(payload));";

}  // namespace velmoran
