/*
 * Checks watcher_lists_item against the forms in which a listing may name the item: the well-known
 * name alone or with the path, or the unique name with the path.
 */
#include "tray_listing.h"

#include <gtest/gtest.h>

namespace velmoran {
namespace {

TEST(TrayListing, FindsOurItemInEveryWatchersSpelling) {
  const std::string name = "org.kde.StatusNotifierItem-4242-1";
  const std::string unique = ":1.17";
  const std::string path = "/StatusNotifierItem";
  struct Case {
    const char* what;
    std::vector<std::string> listing;
    bool listed;
  };
  // The refused entries are near misses: ":1.170" begins with ":1.17", and the name with "0" added
  // begins with the name, so comparing beginnings would wrongly accept both.
  const Case cases[] = {
      {"the well-known name", {"org.kde.StatusNotifierItem-99-1", name}, true},
      {"name and path", {name + "/StatusNotifierItem"}, true},
      {"unique name and path", {":1.17/StatusNotifierItem"}, true},
      {"unique name at path", {":1.17@/StatusNotifierItem"}, true},
      {"empty listing", {}, false},
      {"someone else's item", {"org.kde.StatusNotifierItem-4242-2", ":1.170/StatusNotifierItem"}, false},
      // A longer name that starts with ours, or our name with another object.
      {"a name extending ours", {name + "0"}, false},
      {"another path of ours", {":1.17/org/ayatana/NotificationItem/x"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(watcher_lists_item(c.listing, name, unique, path), c.listed) << c.what;
  // An empty unique name must not match an empty entry.
  EXPECT_FALSE(watcher_lists_item({""}, name, "", path)) << "no unique name";
}

}  // namespace
}  // namespace velmoran
