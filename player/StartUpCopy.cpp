/*
 * Walks the source tree with one error code for the walk and a fresh one for each entry. A failing
 * entry is recorded and skipped, while a failing walk ends the copy and is reported after the
 * entries' failures.
 */
#include "player/StartUpCopy.h"

#include <system_error>

namespace fs = std::filesystem;

std::vector<std::string> CopyStartUpFolder(const fs::path& source, const fs::path& target) {
  std::vector<std::string> failures;
  std::error_code error;
  // A missing source, or one whose status cannot be read, gives an empty list.
  if (!fs::is_directory(source, error)) return failures;
  fs::recursive_directory_iterator it(source, fs::directory_options::skip_permission_denied, error);
  for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
    // For example, source/a/b.txt lands at target/a/b.txt.
    const fs::path destination = target / it->path().lexically_relative(source);
    std::error_code step;
    if (it->is_directory(step)) {
      // Folders are created as they are met, so empty folders are copied too.
      fs::create_directories(destination, step);
    } else if (fs::create_directories(destination.parent_path(), step); !step) {
      // skip_existing opens the destination exclusively, so not even a link there is written through.
      fs::copy_file(it->path(), destination, fs::copy_options::skip_existing, step);
    }
    if (step) failures.push_back(destination.string() + ": " + step.message());
  }
  if (error) failures.push_back(source.string() + ": " + error.message());
  return failures;
}

std::vector<std::string> CopyStartUpBesideExecutable(const fs::path& target, const fs::path& executableLink) {
  std::error_code error;
  const fs::path executable = fs::read_symlink(executableLink, error);
  if (error) return {};
  // For example, a link to /opt/app/player reads /opt/app/StartUp.
  return CopyStartUpFolder(executable.parent_path() / "StartUp", target);
}
