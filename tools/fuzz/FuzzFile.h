#pragma once
// The bytes of one fuzz input as a file that the code under test opens by name: an anonymous file in
// memory (memfd) reached through /proc/self/fd, so the inputs never touch the disk. A failure to make
// it ends the process: a fuzz run that silently tested nothing would report a clean bill.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

class TFuzzFile {
 public:
  TFuzzFile(const uint8_t* data, size_t size) : FFd(memfd_create("fuzz-input", MFD_CLOEXEC)) {
    size_t written = 0;
    while (FFd >= 0 && written < size) {
      const ssize_t step = write(FFd, data + written, size - written);
      if (step <= 0) break;
      written += static_cast<size_t>(step);
    }
    if (FFd < 0 || written != size) {
      std::perror("fuzz input file");
      std::abort();
    }
    FPath = "/proc/self/fd/" + std::to_string(FFd);
  }
  ~TFuzzFile() { close(FFd); }
  TFuzzFile(const TFuzzFile&) = delete;
  TFuzzFile& operator=(const TFuzzFile&) = delete;

  const std::string& Path() const { return FPath; }

 private:
  int FFd;
  std::string FPath;
};

// Ends the run as a finding when a property of the code under test does not hold.
inline void FuzzCheck(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}
