#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "result.h"

namespace velmoran::update {

// The running program's executable, resolved from /proc/self/exe (empty on failure).
std::filesystem::path running_executable();

// Whether `executable` can be replaced in place, or why not: its folder must be writable by this
// user, which holds for a per-user install and not for a package-manager install.
Result<void> check_replaceable(const std::filesystem::path& executable);

// Replaces `executable` with `content`: writes a temporary file beside it, flushes it to disk,
// gives it the old file's permission bits, renames it over the old file and flushes the folder.
// On failure the old executable is untouched and the temporary file removed, and the error told.
Result<void> replace_executable(const std::filesystem::path& executable, std::string_view content);

}  // namespace velmoran::update
