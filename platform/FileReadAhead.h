#pragma once
// Positioned reads of a file, and a read-ahead for one reader that walks a region of the file in
// order: a small request is served from a window read at once, so a stream read in small pieces costs
// one system call per window instead of one per piece. The players ask for a window's size at a time,
// which goes straight into their frames' store.
//
// Window size: the read-aheads alive in the process share the core's second-level cache. Bytes read
// ahead are used some time later, after every other stream has had its turn, and they should still be
// in the cache then: with many streams that decides the cost of using them (a mix of 128 tracks read
// 256 KiB at a time cost a third more than 32 KiB at a time), with few the cost of the system call per
// window (about 1.5 µs each on a virtual machine) does. So each window is the cache's size shared out
// among the read-aheads alive, between 32 and 256 KiB: 256 KiB for up to 4 streams, 128 KiB for 8 and
// 32 KiB from 32 on with a cache of 1 MiB.
//
// Exact positioning: every request names its file offset. A request that does not continue where the
// previous one ended (a seek) drops the window and reads afresh from the file, so bytes read ahead
// before a seek are never served after it. Requests of a window's size or more, and requests that reach
// the limit of reading ahead, go straight into the caller's memory.
//
// Threads: PositionedRead and the window sizes on any thread; a TFileReadAhead is used by one thread at
// a time (the stream's reader), and made and destroyed on any.

#include <atomic>
#include <cstdint>
#include <memory>

// Reads `size` bytes at `offset` of `fd`, going on after short reads and interrupted calls; answers
// the bytes read (fewer at the end of the file) or -1 with errno set.
int64_t PositionedRead(int fd, int64_t offset, void* to, int64_t size);

class TFileReadAhead {
 public:
  static constexpr int64_t kMinWindow = 32 * 1024;
  static constexpr int64_t kMaxWindow = 256 * 1024;

  TFileReadAhead();
  ~TFileReadAhead();
  TFileReadAhead(const TFileReadAhead&) = delete;
  TFileReadAhead& operator=(const TFileReadAhead&) = delete;

  // The window of each of AStreams read-aheads sharing ACache bytes: its share in whole 4 KiB pages,
  // kept within kMinWindow .. kMaxWindow.
  static int64_t WindowFor(int64_t ACache, int64_t AStreams);
  // The window now: WindowFor the second-level cache (1 MiB where the system does not tell its size)
  // and the read-aheads alive.
  static int64_t Window();

  // Reads `size` bytes at `offset` of `fd` as PositionedRead does; reads ahead no further than
  // `limit` (the end of the region being walked).
  int64_t Read(int fd, int64_t offset, void* to, int64_t size, int64_t limit);

 private:
  static std::atomic<int64_t> FAlive;  // read-aheads alive in the process

  std::unique_ptr<uint8_t[]> FWindow;  // made at the first read, made again when the window grows
  int64_t FWindowCapacity = 0;         // bytes FWindow can hold
  int64_t FWindowOffset = 0;           // file offset of FWindow[0]
  int64_t FWindowFill = 0;             // bytes held
  int64_t FNext = -1;                  // offset where the previous request ended; -1: none yet
};
