#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace velmoran::update {

// The running program's executable, resolved from /proc/self/exe (empty on failure).
std::filesystem::path running_executable();

// Why `executable` cannot be replaced in place ("" when it can): its folder must be writable
// by this user, which holds for a per-user install and not for a package-manager install.
std::string replace_blocker(const std::filesystem::path& executable);

// Replaces `executable` with `content`: writes a temporary file beside it, flushes it to disk,
// gives it the old file's permission bits, renames it over the old file and flushes the folder.
// On failure the old executable is untouched and the temporary file removed. Returns "" on
// success, otherwise the error.
std::string replace_executable(const std::filesystem::path& executable, std::string_view content);

}  // namespace velmoran::update
