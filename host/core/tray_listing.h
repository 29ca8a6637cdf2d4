#pragma once
// Whether a StatusNotifierWatcher's listing (its RegisteredStatusNotifierItems) holds our item.
// Watchers write entries in their own ways: the well-known name the item registered with, the
// name followed by the object path ("name/path"), or the connection's unique name with the path
// ("unique/path", "unique@path").
#include <string>
#include <string_view>
#include <vector>

namespace velmoran {

bool watcher_lists_item(const std::vector<std::string>& listing, std::string_view item_name,
                        std::string_view unique_name, std::string_view path);

}  // namespace velmoran
