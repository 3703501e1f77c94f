// The Download Songs command against a song library on a local HTTP server (127.0.0.1, in this
// process): 3 songs of 8 tracks of 10 MiB each, plus the list and the three descriptions. Beside it
// the same files fetched by `curl`, one process per file in the command's order (what a script does),
// and by one `curl` process that fetches them all in that order over one connection.
//
// Counters: MiB_per_s (tracks' bytes per wall second), peak_MiB (peak resident memory of a fresh
// process that runs only the command, or of the largest curl process) beside idle_MiB (the same
// fresh process when it downloads nothing). The command runs as in the window: its fetches on a
// thread of their own while the main thread shows the progress dialog (offscreen).
//
// Every run's files must equal the library's; when they do not, the benchmark reports an error and
// the program exits with status 1.
//
// The library is made once in $SAITOMAT_BENCH_DIR (default /tmp/saitomat-bench-download) and kept.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QString>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/BenchMeasures.h"
#include "common/SaitomatBasicUtilities.h"
#include "download/InputBox.h"
#include "download/SongDownloadUtilties.h"
#include "tests/support/TestHttpServer.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSongs = 3;
constexpr int kTracks = 8;
constexpr size_t kTrackBytes = 10u << 20;
constexpr size_t kServeChunk = 256u << 10;

std::string BenchDir() {
  const char* dir = std::getenv("SAITOMAT_BENCH_DIR");
  return dir ? dir : "/tmp/saitomat-bench-download";
}
std::string LibraryDir() {
  return BenchDir() + "/library";
}

// The library's files relative to its folder, in the order the command fetches them.
std::vector<std::string> LibraryFiles() {
  std::vector<std::string> files{"Songs.json"};
  for (int s = 1; s <= kSongs; ++s) {
    const std::string song = "lieder/song" + std::to_string(s) + "/";
    files.push_back(song + "Track.json");
    for (int t = 1; t <= kTracks; ++t) files.push_back(song + "track" + std::to_string(t) + ".wav");
  }
  return files;
}

void WriteText(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Makes the library once: pseudo-random track bytes (nothing a transfer could compress or skip), the
// descriptions and a list whose URLs name port.
void MakeLibrary(int port) {
  for (int s = 1; s <= kSongs; ++s) {
    const std::string song = "lieder/song" + std::to_string(s);
    std::string tracks;
    for (int t = 1; t <= kTracks; ++t) {
      const std::string name = "track" + std::to_string(t) + ".wav";
      tracks += std::string(t > 1 ? ", " : "") + R"({"Title": "Spur", "Filename": ")" + name + R"("})";
      const std::string path = LibraryDir() + "/" + song + "/" + name;
      if (fs::exists(path) && fs::file_size(path) == kTrackBytes) continue;
      fs::create_directories(fs::path(path).parent_path());
      std::ofstream file(path, std::ios::binary);
      std::vector<uint64_t> block(kServeChunk / 8);
      uint64_t state = 0x9E3779B97F4A7C15ull * static_cast<uint64_t>(s * 100 + t);
      for (size_t written = 0; written < kTrackBytes; written += kServeChunk) {
        for (uint64_t& word : block) {
          state ^= state << 13, state ^= state >> 7, state ^= state << 17;
          word = state;
        }
        file.write(reinterpret_cast<const char*>(block.data()), kServeChunk);
      }
    }
    WriteText(LibraryDir() + "/" + song + "/Track.json",
              R"({"Title": "Song )" + std::to_string(s) + R"(", "Tracks": [)" + tracks + "]}");
  }
  std::string songs;
  for (int s = 1; s <= kSongs; ++s)
    songs += std::string(s > 1 ? ", " : "") + R"({"URL": "http://127.0.0.1:)" + std::to_string(port) +
             "/lieder/song" + std::to_string(s) + R"(/Track.json"})";
  WriteText(LibraryDir() + "/Songs.json", R"({"Songs": [)" + songs + "]}");
}

// The server: serves every file of the library from disk in chunks, so it holds no body.
class TLibraryServer {
 public:
  TLibraryServer() {
    MakeLibrary(FServer.Port());
    for (const std::string& file : LibraryFiles()) {
      FServer.Route("/" + file,
                    [path = LibraryDir() + "/" + file](const httplib::Request&, httplib::Response& response) {
                      const int handle = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
                      if (handle < 0) {
                        response.status = 500;
                        return;
                      }
                      const auto buffer = std::make_shared<std::vector<char>>(kServeChunk);
                      response.set_content_provider(
                          static_cast<size_t>(fs::file_size(path)), "application/octet-stream",
                          [handle, buffer](size_t offset, size_t length, httplib::DataSink& sink) {
                            const ssize_t got = ::pread(handle, buffer->data(), std::min(length, kServeChunk),
                                                        static_cast<off_t>(offset));
                            return got > 0 && sink.write(buffer->data(), static_cast<size_t>(got));
                          },
                          [handle](bool) { ::close(handle); });
                    });
    }
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(FServer.Port()); }
  std::string Url(const std::string& file) const { return FServer.Url("/" + file); }

 private:
  TTestHttpServer FServer;
};

TLibraryServer& Server() {
  static TLibraryServer server;
  return server;
}

bool GMismatch = false;

bool SameFiles(const std::string& a, const std::string& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  if (!fa || !fb) return false;
  std::vector<char> ba(1 << 20), bb(1 << 20);
  while (true) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    if (fa.gcount() != fb.gcount() ||
        std::memcmp(ba.data(), bb.data(), static_cast<size_t>(fa.gcount())) != 0)
      return false;
    if (fa.gcount() == 0) return true;
  }
}

// Reports an error unless every library file arrived below folder with the same bytes.
void CheckCopy(benchmark::State& state, const std::string& folder) {
  for (const std::string& file : LibraryFiles()) {
    if (!SameFiles(LibraryDir() + "/" + file, folder + "/" + file)) {
      GMismatch = true;
      state.SkipWithError(("wrong or missing file: " + folder + "/" + file).c_str());
      return;
    }
  }
}

double TracksMiB() {
  return double(kSongs * kTracks) * double(kTrackBytes) / double(1 << 20);
}

// Runs one download per iteration into a fresh folder, timed, and checks what arrived.
template <typename Download>
void Timed(benchmark::State& state, const std::string& folder, Download download) {
  double seconds = 0;
  for (auto _ : state) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    const auto start = std::chrono::steady_clock::now();
    download();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count());
    seconds += took.count();
    CheckCopy(state, folder);
  }
  state.counters["MiB_per_s"] = TracksMiB() * double(state.iterations()) / seconds;
  fs::remove_all(folder);
}

// The command in this process, as the window runs it; the address box answers with the server.
void BM_DownloadSongs(benchmark::State& state) {
  const std::string home = BenchDir() + "/command";
  setenv("XDG_DATA_HOME", home.c_str(), 1);
  const QString address = QString::fromStdString(Server().Address());
  SetInputBoxHandler([&](const QString&, const QString&, const QString&) { return std::optional(address); });
  SetShowMsgHandler([](const QString&) {});
  Timed(state, home + "/Saitomat", [&] {
    try {
      DownloadSongs();
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
    }
  });
  SetShowMsgHandler({});
  SetInputBoxHandler({});
}

void BM_CurlOneByOne(benchmark::State& state) {
  const std::string folder = BenchDir() + "/curl";
  long peakKiB = 0;
  Timed(state, folder, [&] {
    for (const std::string& file : LibraryFiles()) {
      if (!RunProcess({"curl", "-sSf", "--create-dirs", "-o", folder + "/" + file, Server().Url(file)},
                      peakKiB))
        state.SkipWithError(("curl failed for " + file).c_str());
    }
  });
  state.counters["peak_MiB"] = double(peakKiB) / 1024.0;
}

void BM_CurlOneProcess(benchmark::State& state) {
  const std::string folder = BenchDir() + "/curl";
  long peakKiB = 0;
  Timed(state, folder, [&] {
    std::vector<std::string> arguments{"curl", "-sSf", "--create-dirs"};
    for (const std::string& file : LibraryFiles()) {
      arguments.push_back("-o");
      arguments.push_back(folder + "/" + file);
      arguments.push_back(Server().Url(file));
    }
    if (!RunProcess(arguments, peakKiB)) state.SkipWithError("curl failed");
  });
  state.counters["peak_MiB"] = double(peakKiB) / 1024.0;
}

// The command in a fresh process of this program (kCommandFlag), beside one that downloads nothing.
constexpr const char* kCommandFlag = "--download-only";

void BM_DownloadSongsPeakMemory(benchmark::State& state) {
  const std::string home = BenchDir() + "/fresh";
  long peakKiB = 0, idleKiB = 0;
  for (auto _ : state) {
    fs::remove_all(home);
    fs::create_directories(home + "/Saitomat");
    if (!RunProcess({"/proc/self/exe", kCommandFlag, home, Server().Address()}, peakKiB) ||
        !RunProcess({"/proc/self/exe", kCommandFlag, home, ""}, idleKiB))
      state.SkipWithError("the download in a fresh process failed");
    CheckCopy(state, home + "/Saitomat");
  }
  fs::remove_all(home);
  state.counters["peak_MiB"] = double(peakKiB) / 1024.0;
  state.counters["idle_MiB"] = double(idleKiB) / 1024.0;
}

}  // namespace

BENCHMARK(BM_DownloadSongs)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlOneByOne)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlOneProcess)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DownloadSongsPeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// With kCommandFlag, a data home and an address: runs the command into that data home's song folder
// and exits (the process whose memory is measured; an empty address downloads nothing). Else runs the
// benchmarks and fails when a download's files differed from the library's.
int main(int argc, char** argv) {
  // The command shows its progress dialog as in the program, on a display of its own.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int qtArgc = 1;
  QApplication application(qtArgc, argv);
  if (argc == 4 && std::strcmp(argv[1], kCommandFlag) == 0) {
    setenv("XDG_DATA_HOME", argv[2], 1);
    const QString address = QString::fromUtf8(argv[3]);
    SetInputBoxHandler(
        [&](const QString&, const QString&, const QString&) { return std::optional(address); });
    SetShowMsgHandler([](const QString&) {});
    try {
      DownloadSongs();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 1;
    }
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return GMismatch ? 1 : 0;
}
