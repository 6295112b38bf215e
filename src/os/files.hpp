#pragma once
// Files as the log and the state store need them from the system: a log
// file that other programs may read, rename and delete while it is open,
// and a whole-file replace that survives a power cut. Paths are UTF-8.
// Free functions, safe from any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace ovrin::os {

// A descriptor, or a Windows HANDLE.
using FileHandle = std::intptr_t;
inline constexpr FileHandle kNoFile = -1;

// `dir` joined with `name` with the system's separator (no separator is
// added after one that is already there).
std::string joinPath(std::string_view dir, std::string_view name);
// The whole content of a file, or none when it cannot be read.
std::optional<std::string> readWhole(const std::string& path);

// Opens for appending, creating it owner-only (0600); never inherited by
// child processes. kNoFile when it cannot be opened.
FileHandle openAppend(const std::string& path);
// The process's standard error, or kNoFile when it has none.
FileHandle standardError();
// Writes to standard error only as much as it takes at once and drops the
// rest: whoever started the kiosk may never read it, and the log must not
// wait on them. Called under the log's lock (one writer at a time).
void writeStandardError(std::string_view line);
// Writes every byte; false when the system refused.
bool writeAll(FileHandle f, std::string_view data);
void closeFile(FileHandle f);

// Creates or truncates `path` (0600), writes `data` and has it on disk
// before answering.
Result<> writeFileSynced(const std::string& path, std::string_view data);
// Renames `from` over `to` in one step, replacing it, and has the rename on
// disk before answering.
Result<> replaceFile(const std::string& from, const std::string& to);
// The size of a file, or -1 when it cannot be read.
long long fileSize(const std::string& path);
// Renames `from` over `to`, also while either is open elsewhere.
bool renameOver(const std::string& from, const std::string& to);

}  // namespace ovrin::os
