#pragma once
// The start-up copy: every file below a source folder, at any depth, is copied to the same relative
// place below a target folder; missing folders are created and files that already exist at the
// target are never overwritten. A deployment fills the song folder this way on the first start.
//
// Runs once at program start on the main thread, before any other thread exists.

#include <filesystem>
#include <string>
#include <vector>

// Copies what is missing from source to target (nothing when source is no folder). Returns the
// failures (one readable line each); a failure skips that file or folder and the copy goes on.
std::vector<std::string> CopyStartUpFolder(const std::filesystem::path& source, const std::filesystem::path& target);

// The folder of the running executable.
std::filesystem::path ExecutableFolder();
