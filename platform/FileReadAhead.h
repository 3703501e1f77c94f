#pragma once
// Positioned reads of a file, and a read-ahead for one reader that walks a region of the file in
// order: a small request is served from a window of kWindow bytes read at once, so a stream read in
// small pieces costs one system call per window instead of one per piece. The players ask for a
// window's size at a time, which goes straight into their frames' store.
//
// Exact positioning: every request names its file offset. A request that does not continue where the
// previous one ended (a seek) drops the window and reads afresh from the file, so bytes read ahead
// before a seek are never served after it. Requests of a window's size or more, and requests that reach
// the limit of reading ahead, go straight into the caller's memory.
//
// Threads: PositionedRead on any thread; a TFileReadAhead is used by one thread at a time (the
// stream's reader).

#include <cstdint>
#include <memory>

// Reads `size` bytes at `offset` of `fd`, going on after short reads and interrupted calls; answers
// the bytes read (fewer at the end of the file) or -1 with errno set.
int64_t PositionedRead(int fd, int64_t offset, void* to, int64_t size);

class TFileReadAhead {
 public:
  // 128 KiB: smaller windows cost a system call more often (about 1.5 µs each on a virtual machine),
  // larger ones fall out of the caches before they are used when many tracks play (256 KiB made 32
  // and 128 tracks 15-20 % slower).
  static constexpr int64_t kWindow = 128 * 1024;

  // Reads `size` bytes at `offset` of `fd` as PositionedRead does; reads ahead no further than
  // `limit` (the end of the region being walked).
  int64_t Read(int fd, int64_t offset, void* to, int64_t size, int64_t limit);

 private:
  std::unique_ptr<uint8_t[]> FWindow;  // made at the first read
  int64_t FWindowOffset = 0;           // file offset of FWindow[0]
  int64_t FWindowFill = 0;             // bytes held
  int64_t FNext = -1;                  // offset where the previous request ended; -1: none yet
};
