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
std::vector<std::string> CopyStartUpFolder(const std::filesystem::path& source,
                                           const std::filesystem::path& target);

// The program's start-up copy: the folder "StartUp" beside the running executable, found through the
// link executableLink, copied to target as CopyStartUpFolder does. When the link cannot be read (no
// /proc) the executable's folder is unknown, so there is no StartUp folder: nothing is copied and
// nothing fails.
std::vector<std::string> CopyStartUpBesideExecutable(
    const std::filesystem::path& target, const std::filesystem::path& executableLink = "/proc/self/exe");
