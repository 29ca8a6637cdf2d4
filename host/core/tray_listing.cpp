/*
 * Compares each entry as text with both names of the item; one match is enough.
 */
#include "tray_listing.h"

namespace velmoran {

bool watcher_lists_item(const std::vector<std::string>& listing, std::string_view item_name,
                        std::string_view unique_name, std::string_view path) {
  const auto names = [&](std::string_view entry, std::string_view name) {
    // An empty name would be a prefix of every entry, so it never matches. For "org.a" the entry
    // "org.a/Item" leaves "/Item", which must equal path, slash included, while "org.ab" leaves
    // "b" and fails.
    if (name.empty() || entry.substr(0, name.size()) != name) return false;
    const std::string_view rest = entry.substr(name.size());
    if (rest.empty()) return true;
    return (rest[0] == '/' && rest == path) || (rest[0] == '@' && rest.substr(1) == path);
  };
  for (const std::string& entry : listing) {
    if (names(entry, item_name) || names(entry, unique_name)) return true;
  }
  return false;
}

}  // namespace velmoran
