/*
 * Tests DownloadFile against the fixture's local HTTP server: each test routes a path on FServer,
 * downloads into the song folder, then checks the target's bytes, the files left beside it, the
 * exception's class and message, and which paths the server saw. Together they require that a
 * refused, failed, cancelled, too slow or too large fetch leaves an older target unchanged and no
 * temporary file behind, while a success replaces the target whole. The memory helpers read
 * /proc/self/status, and TTimeoutsScope swaps the process-wide download time-outs for one test and
 * restores them when it goes out of scope. Routes whose server workers must wait share a TGate,
 * which the routes keep alive and which is opened when the test ends.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/FileErrors.h"
#include "download/WebUtilities.h"
#include "tests/download/DownloadFixture.h"
#include "tests/support/TestCertificate.h"
#include "tests/support/TestGate.h"

namespace {

using namespace std::chrono_literals;

class WebUtilities : public DownloadTest {
 protected:
  // Plain concatenation of the song folder and a file name, so a name with a slash, as in the
  // missing-folder test, reaches into a subfolder.
  QString Target(const QString& name = QStringLiteral("file.bin")) const { return SongFolder() + name; }
  QString Url(const std::string& path) const { return QString::fromStdString(FServer.Url(path)); }
};

// 200 MiB, which is 209,715,200 bytes, streamed in 1 MiB (1,048,576-byte) pieces, so memory use
// shows whether the body is ever held whole.
constexpr uint64_t kLargeSize = 200ull << 20;
constexpr size_t kChunk = 1 << 20;

// The byte at offset of the large generated body: a pattern that shows shifted or lost blocks.
char PatternByte(uint64_t offset) {
  // With offset * 7 alone the pattern would repeat every 256 bytes, and a block shifted by a
  // multiple of 256 would still match; the offset / 4093 term moves it on every 4093 bytes.
  // Example: offset 1 gives 7, offset 4093 gives (28651 + 1) & 0xFF = 236.
  return static_cast<char>((offset * 7 + offset / 4093) & 0xFF);
}

// Peak resident memory of the process since the last ResetPeakMemory, in bytes.
uint64_t PeakMemory() {
  // The line reads like "VmHWM:   1234 kB": stoull skips the blanks and stops at the unit, and the
  // kB value is scaled to bytes. Without such a line the result is 0.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  return 0;
}
// Same parsing as PeakMemory, but VmRSS is the resident size at this moment, used as the base
// before the download.
uint64_t CurrentMemory() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;
  return 0;
}
// Shorter time-outs for one test.
class TTimeoutsScope {
 public:
  // SetDownloadTimeouts returns the settings it replaced; they are kept here so that the
  // destructor puts them back even when the test fails part-way.
  explicit TTimeoutsScope(TDownloadTimeouts timeouts) : FFormer(SetDownloadTimeouts(timeouts)) {}
  ~TTimeoutsScope() { SetDownloadTimeouts(FFormer); }

 private:
  TDownloadTimeouts FFormer;
};

bool ResetPeakMemory() {
  // On Linux, writing "5" to clear_refs resets the peak resident size to the current one; the
  // stream converts to false if the file could not be opened or written.
  return static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5");
}

}  // namespace

TEST_F(WebUtilities, SuccessWritesTheWholeBodyAndLeavesNoTemporaryFile) {
  // Each case uses the same target, so the checks also show that a new body is written over the
  // result of the case before.
  const struct {
    const char* name;
    std::string body;
    int status;
  } cases[] = {
      {"body", std::string("RIFF\0\x01\x02 binary\r\n", 17), 200},
      {"empty body", "", 200},
      {"other success", "angenommen", 203},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FServer.Serve("/file.bin", c.body, c.status);
    // Removing the target first means even the empty body has to create the file, not just leave
    // an earlier one.
    QFile::remove(Target());
    DownloadFile(Url("/file.bin"), Target());
    EXPECT_EQ(ReadFile(Target()), QByteArray::fromStdString(c.body));
    // Only the target is left, so no temporary file remains after success.
    EXPECT_EQ(FilesBelow(SongFolder()), QStringList{"file.bin"});
  }
}

// Every reply carries a Location that points to a served file; if the client followed it, it would
// store "wrong file" instead of raising.
TEST_F(WebUtilities, ReplyThatIsNoSuccessRaisesItsStatusLineAndWritesNothing) {
  const struct {
    int status;
    const char* statusLine;
  } cases[] = {
      {404, "HTTP/1.1 404 Not Found"},
      {301, "HTTP/1.1 301 Moved Permanently"},
      {302, "HTTP/1.1 302 Found"},
      {500, "HTTP/1.1 500 Internal Server Error"},
  };
  FServer.Serve("/moved-here.bin", "wrong file");
  WriteFile(Target("old.bin"), "older content");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    FServer.Route("/file.bin", [&](const httplib::Request&, httplib::Response& response) {
      response.status = c.status;
      response.set_header("Location", FServer.Url("/moved-here.bin"));
      response.set_content("error page body", "text/plain");
    });
    // new.bin tests a target that does not exist, old.bin one whose content must survive the
    // error.
    for (const QString& name : {QStringLiteral("new.bin"), QStringLiteral("old.bin")}) {
      try {
        DownloadFile(Url("/file.bin"), Target(name));
        ADD_FAILURE() << "no exception";
      } catch (const EHTTPProtocolError& e) {
        EXPECT_STREQ(e.what(), c.statusLine);
        EXPECT_EQ(e.StatusCode(), c.status);
      }
    }
    // new.bin was never created, and old.bin is still the only file after each status.
    EXPECT_EQ(FilesBelow(SongFolder()), QStringList{"old.bin"});
    EXPECT_EQ(ReadFile(Target("old.bin")), "older content");
  }
  // Redirects were not followed.
  for (const std::string& path : FServer.Requests()) EXPECT_EQ(path, "/file.bin");
}

TEST_F(WebUtilities, SameUrlTwiceReplacesTheContent) {
  FServer.Serve("/file.bin", "a longer first body");
  DownloadFile(Url("/file.bin"), Target());
  // The second body is shorter, so any part of the first body left beyond "short" would show up in
  // the read.
  FServer.Serve("/file.bin", "short");
  DownloadFile(Url("/file.bin"), Target());
  EXPECT_EQ(ReadFile(Target()), "short");
  EXPECT_EQ(FilesBelow(SongFolder()), QStringList{"file.bin"});
}

TEST_F(WebUtilities, MissingFolderRaisesTheFileErrorAfterTheRequest) {
  FServer.Serve("/file.bin", "body");
  const QString target = SongFolder() + "missing/file.bin";
  try {
    // The request is made and answered first; only creating the file fails, and the message joins
    // the German text with the system's error string.
    DownloadFile(Url("/file.bin"), target);
    ADD_FAILURE() << "no exception";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(
        QString::fromUtf8(e.what()),
        QStringLiteral("Datei \"%1\" kann nicht erstellt werden. No such file or directory").arg(target));
  }
  EXPECT_EQ(FServer.Requests(), std::vector<std::string>{"/file.bin"});
  EXPECT_TRUE(FilesBelow(SongFolder()).isEmpty());
}

TEST_F(WebUtilities, FolderOfTheTargetNameRaisesTheFileErrorAndStaysAsItWas) {
  FServer.Serve("/file.bin", "body");
  // The target name is a non-empty directory; the fetch must neither remove it nor leave a
  // temporary file beside it.
  ASSERT_TRUE(QDir().mkpath(Target() + "/inside"));
  try {
    DownloadFile(Url("/file.bin"), Target());
    ADD_FAILURE() << "no exception";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(QString::fromUtf8(e.what()),
              QStringLiteral("Datei \"%1\" kann nicht erstellt werden. Is a directory").arg(Target()));
  }
  EXPECT_TRUE(QFileInfo(Target() + "/inside").isDir());
  EXPECT_TRUE(FilesBelow(SongFolder()).isEmpty());
}

TEST_F(WebUtilities, TargetThatIsALinkIsReplacedNotWrittenThrough) {
  QTemporaryDir outside;
  const QString victim = outside.filePath("victim.txt");
  WriteFile(victim, "outside");
  // The target is a symbolic link to a file outside the song folder; after the fetch the link is
  // gone and the outside file is untouched.
  ASSERT_TRUE(QFile::link(victim, Target()));
  FServer.Serve("/file.bin", "downloaded");
  DownloadFile(Url("/file.bin"), Target());
  EXPECT_EQ(ReadFile(victim), "outside");
  EXPECT_FALSE(QFileInfo(Target()).isSymLink());
  EXPECT_EQ(ReadFile(Target()), "downloaded");
}

TEST_F(WebUtilities, UrlOfAnotherSchemeIsRefusedBeforeAnyRequest) {
  WriteFile(Target("source.txt"), "local");
  // One file URL, one ftp URL and one with no scheme at all; each must be refused by its scheme
  // before any connection.
  for (const QString& url : {QStringLiteral("file://%1").arg(Target("source.txt")),
                             QStringLiteral("ftp://127.0.0.1:%1/file.bin").arg(FServer.Port()),
                             QStringLiteral("127.0.0.1:%1/file.bin").arg(FServer.Port())}) {
    SCOPED_TRACE(url.toStdString());
    try {
      DownloadFile(url, Target());
      ADD_FAILURE() << "no exception";
    } catch (const EHTTPClientError& e) {
      EXPECT_EQ(QString::fromUtf8(e.what()),
                QStringLiteral("Nur http- und https-Adressen werden geladen: \"%1\"").arg(url));
    }
  }
  EXPECT_EQ(FilesBelow(SongFolder()), QStringList{"source.txt"});
  EXPECT_TRUE(FServer.Requests().empty());
}

TEST_F(WebUtilities, ConnectionFailureRaisesCurlsMessage) {
  int closedPort = 0;
  {
    // The server is destroyed at the end of this block, so the port it had is expected to be
    // closed when the download runs.
    TTestHttpServer gone;
    closedPort = gone.Port();
  }
  try {
    DownloadFile(QStringLiteral("http://127.0.0.1:%1/file.bin").arg(closedPort), Target());
    ADD_FAILURE() << "no exception";
  } catch (const EHTTPClientError& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("Failed to connect to 127.0.0.1 port"));
  }
  EXPECT_TRUE(FilesBelow(SongFolder()).isEmpty());
}

TEST_F(WebUtilities, BodyCutShortKeepsTheOlderFile) {
  WriteFile(Target(), "older content");
  FServer.Route("/file.bin", [](const httplib::Request&, httplib::Response& response) {
    // The announced length is 2000 bytes, but the provider writes 1000 and returns false, so the
    // body ends early.
    response.set_content_provider(2000, "application/octet-stream",
                                  [](size_t, size_t, httplib::DataSink& sink) {
                                    sink.write(std::string(1000, 'x').data(), 1000);
                                    return false;  // closes the connection after half the body
                                  });
  });
  EXPECT_THROW(DownloadFile(Url("/file.bin"), Target()), EHTTPClientError);
  EXPECT_EQ(ReadFile(Target()), "older content");
  EXPECT_EQ(FilesBelow(SongFolder()), QStringList{"file.bin"});
}

TEST_F(WebUtilities, StallingServerEndsTheFetchAfterTheStallTimeout) {
  // One-second time-outs keep the test short; the stall detection is expected to raise libcurl's
  // "Operation too slow".
  const TTimeoutsScope shortTimeouts({1s, 1s});
  WriteFile(Target(), "older content");
  // The routes keep the gate as long as the server's workers may wait on it.
  const auto gate = std::make_shared<TGate>();
  const TOpenAtEnd openAtEnd(*gate);
  // Blocks before any header is sent, so this path stalls before the reply starts.
  FServer.Route("/before-header.bin", [gate](const httplib::Request&, httplib::Response& response) {
    gate->Wait();
    response.set_content("late", "text/plain");
  });
  FServer.Route("/mid-body.bin", [gate](const httplib::Request&, httplib::Response& response) {
    // One byte, then nothing: libcurl averages the speed over the last few seconds, so a larger
    // first part would only make the test wait longer.
    response.set_content_provider(2000, "application/octet-stream",
                                  [gate](size_t offset, size_t length, httplib::DataSink& sink) {
                                    // The first call sends a single byte; every later call waits
                                    // on the gate, so the body stalls once it has begun.
                                    if (offset > 0) gate->Wait();
                                    const std::string part(offset > 0 ? length : 1, 'x');
                                    return sink.write(part.data(), part.size());
                                  });
  });
  for (const char* path : {"/before-header.bin", "/mid-body.bin"}) {
    SCOPED_TRACE(path);
    try {
      DownloadFile(Url(path), Target());
      ADD_FAILURE() << "no exception";
    } catch (const EHTTPClientError& e) {
      EXPECT_THAT(e.what(), ::testing::HasSubstr("Operation too slow"));
    }
    EXPECT_EQ(ReadFile(Target()), "older content");
    EXPECT_EQ(FilesBelow(SongFolder()), QStringList{"file.bin"});
  }
}

TEST_F(WebUtilities, LargeBodyIsStreamedWithSmallPeakMemory) {
  FServer.Route("/large.bin", [](const httplib::Request&, httplib::Response& response) {
    // One buffer for the whole body, so the server holds no more than a chunk.
    const auto chunk = std::make_shared<std::string>(kChunk, '\0');
    response.set_content_provider(kLargeSize, "application/octet-stream",
                                  [chunk](size_t offset, size_t length, httplib::DataSink& sink) {
                                    // The provider may be asked for more than a chunk; it sends at
                                    // most one chunk and is called again for the rest.
                                    const size_t size = std::min(length, kChunk);
                                    for (size_t i = 0; i < size; ++i) (*chunk)[i] = PatternByte(offset + i);
                                    return sink.write(chunk->data(), size);
                                  });
  });
  const uint64_t before = CurrentMemory();
  // Reset after reading the base, so the peak measures only the download; the 32 MiB margin covers
  // server and client buffers.
  ASSERT_TRUE(ResetPeakMemory());
  DownloadFile(Url("/large.bin"), Target());
  const uint64_t peak = PeakMemory();
  // Server and client together; the body itself would be 200 MiB.
  EXPECT_LT(peak, before + (32ull << 20)) << "before " << before << ", peak " << peak;

  std::ifstream file(Target().toStdString(), std::ios::binary);
  std::string block(kChunk, '\0');
  uint64_t offset = 0;
  uint64_t wrong = 0;
  // A short final read makes read() false, but gcount() still shows its bytes; with a body that is
  // an exact number of chunks, the loop ends on a read of zero bytes.
  while (file.read(block.data(), static_cast<std::streamsize>(block.size())) || file.gcount() > 0) {
    // Counts every byte that does not match instead of stopping, so a single miscount shows the
    // extent of the damage.
    for (std::streamsize i = 0; i < file.gcount(); ++i) wrong += block[i] != PatternByte(offset + i);
    offset += static_cast<uint64_t>(file.gcount());
  }
  EXPECT_EQ(offset, kLargeSize);
  EXPECT_EQ(wrong, 0u);
}

TEST_F(WebUtilities, TricklingServerEndsTheFetchLikeAStallingOne) {
  // About 320 bytes a second, with never a second without a byte: below the stall speed, far above
  // one byte a second. The body would take some 10 s in all.
  const TTimeoutsScope shortTimeouts({1s, 2s});
  WriteFile(Target(), "older content");
  const auto gate = std::make_shared<TGate>();
  const TOpenAtEnd openAtEnd(*gate);
  FServer.Route("/trickle.bin", [gate](const httplib::Request&, httplib::Response& response) {
    // 3200 bytes at 32 bytes per 100 ms is 320 bytes a second, so the body would take about 100
    // calls, or 10 s.
    response.set_content_provider(3200, "application/octet-stream",
                                  [gate](size_t, size_t, httplib::DataSink& sink) {
                                    // Paces the bytes; a test that ends opens the gate and stops it.
                                    gate->WaitFor(100ms);
                                    return sink.write(std::string(32, 't').data(), 32);
                                  });
  });
  try {
    DownloadFile(Url("/trickle.bin"), Target());
    ADD_FAILURE() << "no exception";
  } catch (const EHTTPClientError& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("Operation too slow"));
  }
  EXPECT_EQ(ReadFile(Target()), "older content");
  EXPECT_EQ(FilesBelow(SongFolder()), QStringList{"file.bin"});
}

TEST_F(WebUtilities, BodyAboveTheLimitIsRefusedNamingTheUrlAndKeepsTheOlderFile) {
  const struct {
    const char* name;
    bool announced;  // the reply says its length before the body
  } cases[] = {{"length announced", true}, {"length not announced", false}};
  WriteFile(Target(), "older content");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FServer.Route("/big.json", [&c](const httplib::Request&, httplib::Response& response) {
      // 1025 bytes, one above the 1024-byte limit used below, which the message reports as 1 KiB.
      const std::string body(1025, '[');
      if (c.announced) {
        response.set_content(body, "application/json");
      } else {
        // A chunked reply has no length up front, so the limit can only be found while reading the
        // body.
        response.set_chunked_content_provider("application/json",
                                              [body](size_t offset, httplib::DataSink& sink) {
                                                // The whole body goes out on the first call and
                                                // done() ends the reply.
                                                if (offset == 0) sink.write(body.data(), body.size());
                                                sink.done();
                                                return true;
                                              });
      }
    });
    try {
      DownloadFile(Url("/big.json"), Target(), {.MaxSize = 1024});
      ADD_FAILURE() << "no exception";
    } catch (const EDownloadTooLarge& e) {
      EXPECT_EQ(QString::fromUtf8(e.what()),
                QStringLiteral("Die Antwort auf \"%1\" ist größer als 1 KiB und wird nicht gespeichert.")
                    .arg(Url("/big.json")));
    }
    EXPECT_EQ(ReadFile(Target()), "older content");
    EXPECT_EQ(FilesBelow(SongFolder()), QStringList{"file.bin"});
  }
  // A body of exactly the limit is stored.
  FServer.Serve("/big.json", std::string(1024, ' '));
  DownloadFile(Url("/big.json"), Target(), {.MaxSize = 1024});
  EXPECT_EQ(ReadFile(Target()), QByteArray(1024, ' '));
}

TEST_F(WebUtilities, CancelEndsTheFetchAndRemovesThePartialFile) {
  WriteFile(Target(), "older content");
  const auto gate = std::make_shared<TGate>();
  const TOpenAtEnd openAtEnd(*gate);
  FServer.Route("/large.bin", [gate](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(kLargeSize, "application/octet-stream",
                                  [gate](size_t offset, size_t, httplib::DataSink& sink) {
                                    // A fetch that is not cancelled ends when the gate's bound passes.
                                    if (offset > 0 && !gate->Wait()) return false;
                                    return sink.write(std::string(kChunk, 'x').data(), kChunk);
                                  });
  });
  TDownloadProgress progress;
  // Cancels once part of the body has been written to the temporary file.
  std::jthread user([&] {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (progress.Snapshot().Received == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    EXPECT_EQ(FilesBelow(SongFolder()).size(), 2);  // the target and the partial body beside it
    progress.Cancel();
  });
  try {
    DownloadFile(Url("/large.bin"), Target(), {.Progress = &progress});
    ADD_FAILURE() << "no exception";
  } catch (const EDownloadCancelled& e) {
    EXPECT_STREQ(e.what(), "Der Download wurde abgebrochen.");
  }
  // Size holds the announced length, 200 MiB, even though the fetch was cancelled long before it
  // finished.
  EXPECT_EQ(progress.Snapshot().Size, static_cast<int64_t>(kLargeSize));
  EXPECT_EQ(ReadFile(Target()), "older content");
  EXPECT_EQ(FilesBelow(SongFolder()), QStringList{"file.bin"});
}

TEST_F(WebUtilities, TemporaryFileOfAKilledFetchIsRemovedByTheTargetsNextFetch) {
  // What a fetch of file.bin that was killed leaves beside it, and one of another target.
  const QString own =
      QStringLiteral(".download-%1.part")
          .arg(QCryptographicHash::hash("file.bin", QCryptographicHash::Sha256).toHex().left(16));
  const QString other =
      QStringLiteral(".download-%1.part")
          .arg(QCryptographicHash::hash("other.bin", QCryptographicHash::Sha256).toHex().left(16));
  WriteFile(Target(own), QByteArray(4096, 'x'));
  WriteFile(Target(other), "part of other.bin");
  FServer.Serve("/file.bin", "body");
  DownloadFile(Url("/file.bin"), Target());
  EXPECT_EQ(ReadFile(Target()), "body");
  // Only the leftover that belongs to file.bin is removed; the other target's part file stays.
  EXPECT_EQ(FilesBelow(SongFolder()), (QStringList{other, "file.bin"}));
}

TEST_F(WebUtilities, TargetNameUpToTheFileSystemsLimitIsStored) {
  for (const int length : {233, 250, 255}) {
    SCOPED_TRACE(length);
    // Two-byte letters and a blank, as a long title would be.
    const QString name = QString(length / 2 - 1, QChar(u'ü')) + QStringLiteral(" ") +
                         QString(length - 2 * (length / 2 - 1) - 1, u'x');
    ASSERT_EQ(name.toUtf8().size(), length);
    FServer.Serve("/long.wav", "lang");
    DownloadFile(Url("/long.wav"), Target(name));
    EXPECT_EQ(ReadFile(Target(name)), "lang");
    QFile::remove(Target(name));
  }
}

TEST_F(WebUtilities, SettingThatLibcurlRefusesIsReportedByName) {
  // libcurl takes no URL longer than 8 MB.
  const QString url = Url("/") + QString(9'000'000, u'a');
  try {
    DownloadFile(url, Target());
    ADD_FAILURE() << "no exception";
  } catch (const EHTTPClientError& e) {
    EXPECT_THAT(e.what(), ::testing::StartsWith("libcurl nimmt die Einstellung CURLOPT_URL nicht an: "));
  }
  EXPECT_TRUE(FServer.Requests().empty());
  EXPECT_TRUE(FilesBelow(SongFolder()).isEmpty());
}

TEST_F(WebUtilities, ProxyOfTheEnvironmentIsNotUsed) {
  TTestHttpServer proxy;
  proxy.Serve("/file.bin", "from the proxy");
  const std::string proxyUrl = proxy.Url("");
  // Every common proxy variable points at a second server that would answer with different
  // content.
  for (const char* variable :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    setenv(variable, proxyUrl.c_str(), 1);
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");
  FServer.Serve("/file.bin", "direct");
  // The content and the two servers' request lists show the fetch went straight to FServer.
  DownloadFile(Url("/file.bin"), Target());
  for (const char* variable :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    unsetenv(variable);
  EXPECT_EQ(ReadFile(Target()), "direct");
  EXPECT_TRUE(proxy.Requests().empty());
  EXPECT_EQ(FServer.Requests(), std::vector<std::string>{"/file.bin"});
}

TEST_F(WebUtilities, UntrustedCertificateIsRefusedAndATrustedOneFetched) {
  const TTestCertificate certificate;
  // The server uses a test certificate that is not yet trusted, so the TLS handshake fails before
  // any HTTP request is logged.
  TTestHttpServer https(certificate.Certificate(), certificate.Key());
  https.Serve("/file.bin", "sicher");
  const QString url = QString::fromStdString(https.Url("/file.bin"));
  WriteFile(Target(), "older content");
  try {
    DownloadFile(url, Target());
    ADD_FAILURE() << "no exception";
  } catch (const EHTTPClientError& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("certificate"));
  }
  EXPECT_EQ(ReadFile(Target()), "older content");
  EXPECT_TRUE(https.Requests().empty());

  // Trusting the test certificate's PEM lets the same URL succeed; the empty argument afterwards
  // removes that trust again.
  SetTrustedCertificates(QByteArray::fromStdString(certificate.Pem()));
  try {
    DownloadFile(url, Target());
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
  SetTrustedCertificates({});
  EXPECT_EQ(ReadFile(Target()), "sicher");
  EXPECT_EQ(https.Requests(), std::vector<std::string>{"/file.bin"});
}
