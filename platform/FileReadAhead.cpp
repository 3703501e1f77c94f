#include "platform/FileReadAhead.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

int64_t PositionedRead(int fd, int64_t offset, void* to, int64_t size) {
  auto* bytes = static_cast<uint8_t*>(to);
  int64_t done = 0;
  while (done < size) {
    const ssize_t got = pread(fd, bytes + done, static_cast<size_t>(size - done), offset + done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

std::atomic<int64_t> TFileReadAhead::FAlive{0};

TFileReadAhead::TFileReadAhead() {
  FAlive.fetch_add(1, std::memory_order_relaxed);
}

TFileReadAhead::~TFileReadAhead() {
  FAlive.fetch_sub(1, std::memory_order_relaxed);
}

int64_t TFileReadAhead::WindowFor(int64_t ACache, int64_t AStreams) {
  constexpr int64_t kPage = 4096;
  const int64_t share = ACache / std::max<int64_t>(AStreams, 1) / kPage * kPage;
  return std::clamp(share, kMinWindow, kMaxWindow);
}

int64_t TFileReadAhead::Window() {
  static const int64_t cache = [] {
    const long size = sysconf(_SC_LEVEL2_CACHE_SIZE);
    return size > 0 ? int64_t{size} : int64_t{1} << 20;
  }();
  return WindowFor(cache, FAlive.load(std::memory_order_relaxed));
}

int64_t TFileReadAhead::Read(int fd, int64_t offset, void* to, int64_t size, int64_t limit) {
  if (offset != FNext) FWindowFill = 0;  // a seek: nothing read before it is served
  const int64_t window = Window();
  auto* bytes = static_cast<uint8_t*>(to);
  int64_t done = 0;
  // What the window holds of the request (it ends where the previous request ended or later).
  const int64_t held = FWindowOffset + FWindowFill - offset;
  if (FWindowFill > 0 && offset >= FWindowOffset && held > 0) {
    done = std::min(size, held);
    std::memcpy(bytes, FWindow.get() + (offset - FWindowOffset), static_cast<size_t>(done));
  }
  if (done < size) {
    const int64_t at = offset + done;
    const int64_t rest = size - done;
    // Straight into the caller's memory: a request of a window or more, and one that reaches the
    // limit, beyond which there is nothing to read ahead (the end of a stream needs no window).
    if (rest >= window || limit - at <= rest) {
      const int64_t got = PositionedRead(fd, at, bytes + done, rest);
      FWindowFill = 0;
      if (got < 0) {
        FNext = -1;
        return -1;
      }
      done += got;
    } else {
      // Never read beyond what a read filled: no need to clear it.
      if (FWindowCapacity < window) {
        FWindow = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(window));
        FWindowCapacity = window;
      }
      const int64_t ahead = std::clamp<int64_t>(limit - at, rest, window);
      const int64_t got = PositionedRead(fd, at, FWindow.get(), ahead);
      if (got < 0) {
        FWindowFill = 0;
        FNext = -1;
        return -1;
      }
      FWindowOffset = at;
      FWindowFill = got;
      const int64_t served = std::min(rest, got);
      std::memcpy(bytes + done, FWindow.get(), static_cast<size_t>(served));
      done += served;
    }
  }
  FNext = offset + done;
  return done;
}
