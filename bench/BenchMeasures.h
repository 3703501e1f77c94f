#pragma once
// What the benchmarks measure beside wall time: CPU time of this process, of each of its threads and
// of its waited-for children, the wake-ups of its threads, and the peak memory of a program run as a
// child process.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

inline double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// CPU seconds of every thread of this process.
inline double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Calls visit(task folder, thread name) for each thread of this process; the process's first thread
// (the one that runs main, the window's UI thread) is named "main" whatever its name, since threads
// that never name themselves carry the process's name too.
template <typename F>
void ForEachThread(F&& visit) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    const pid_t tid = static_cast<pid_t>(std::stol(task.path().filename().string()));
    std::string name = "main";
    if (tid != getpid()) std::getline(std::ifstream(task.path() / "comm"), name);
    visit(task.path(), tid, name);
  }
}

// CPU seconds of each thread of this process by its name, to the nanosecond. A thread that ends
// between two calls drops out of the later one.
inline std::map<std::string, double> ThreadCpuSeconds() {
  std::map<std::string, double> cpu;
  ForEachThread([&](const std::filesystem::path&, pid_t tid, const std::string& name) {
    // Linux's CPU clock of a thread given by its id, as pthread_getcpuclockid makes it for a thread
    // of its own: the id's complement shifted by three, then "per thread" (4) and "scheduler" (2).
    const auto clock = static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6u);
    timespec t{};
    if (clock_gettime(clock, &t) == 0)
      cpu[name] += static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  });
  return cpu;
}

// Wake-ups of each thread of this process by its name: the times it went to sleep of its own accord
// (voluntary context switches), each of which ends with a wake-up. What a sleeping engine costs beside
// its work lies mostly in these. A thread that ends between two calls drops out of the later one.
inline std::map<std::string, int64_t> ThreadWakeups() {
  std::map<std::string, int64_t> wakeups;
  ForEachThread([&](const std::filesystem::path& task, pid_t, const std::string& name) {
    std::ifstream status(task / "status");
    const std::string key = "voluntary_ctxt_switches:";
    for (std::string line; std::getline(status, line);)
      if (line.starts_with(key)) wakeups[name] += std::stoll(line.substr(key.size()));
  });
  return wakeups;
}

// The wake-ups of a run from ThreadWakeups before and after it: in total, and how many threads woke at
// all; the split by thread (per block) is printed for the reader.
struct TWakeups {
  int64_t Total = 0;
  int Threads = 0;
};
inline TWakeups PrintThreadWakeups(const char* what, const std::map<std::string, int64_t>& before,
                                   std::map<std::string, int64_t> after, double blocks) {
  for (const auto& [name, count] : before) after[name] -= count;
  TWakeups sum;
  std::fprintf(stderr, "%s wake-ups per block:", what);
  for (const auto& [name, count] : after) {
    if (count <= 0) continue;
    sum.Total += count;
    ++sum.Threads;
    std::fprintf(stderr, " %s %.2f", name.c_str(), static_cast<double>(count) / blocks);
  }
  std::fprintf(stderr, "\n");
  return sum;
}

// The per-thread split printed for the reader: which threads a run's CPU went to, in % of a core, from
// the CPU seconds of each thread (ThreadCpuSeconds) before and after wall seconds.
inline std::map<std::string, double> PrintThreadPercent(const char* what,
                                                        const std::map<std::string, double>& before,
                                                        std::map<std::string, double> after, double wall) {
  for (const auto& [name, seconds] : before) after[name] -= seconds;
  std::fprintf(stderr, "%s threads (%% of a core):", what);
  for (const auto& [name, seconds] : after)
    if (seconds / wall >= 0.0005) std::fprintf(stderr, " %s %.2f", name.c_str(), 100.0 * seconds / wall);
  std::fprintf(stderr, "\n");
  return after;
}

// CPU seconds of the child processes this process has waited for (tools run through std::system).
inline double ChildrenCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// Runs arguments (looked up in PATH) as a child process and waits for it; false when it could not be
// started or did not exit with 0. Raises peakKiB to the child's peak resident memory.
inline bool RunProcess(std::vector<std::string> arguments, long& peakKiB) {
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (child < 0 || wait4(child, &status, 0, &usage) != child) return false;
  peakKiB = std::max(peakKiB, usage.ru_maxrss);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
