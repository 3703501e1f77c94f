#include "tests/player/TestApplication.h"

#include <QFile>
#include <cstdlib>
#include <memory>

#include "common/SaitomatBasicUtilities.h"
#include "player/SaitomatApplication.h"

namespace {

// One application object for the whole executable, as a program has.
class ApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("QT_MEDIA_BACKEND", "gstreamer", 0);
    static int argc = 1;
    static char name[] = "player_tests";
    static char* argv[] = {name, nullptr};
    FApplication = std::make_unique<TSaitomatApplication>(argc, argv);
  }
  void TearDown() override { FApplication.reset(); }

 private:
  std::unique_ptr<TSaitomatApplication> FApplication;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

}  // namespace

void SongFolderTest::SetUp() {
  ASSERT_TRUE(FData.isValid());
  setenv("XDG_DATA_HOME", FData.path().toUtf8().constData(), 1);
  ASSERT_TRUE(QDir().mkpath(SongFolder()));
  FPreviousShowMsg = SetShowMsgHandler([this](const QString& text) { FMessages << text; });
}

void SongFolderTest::TearDown() {
  SetShowMsgHandler(std::move(FPreviousShowMsg));
  unsetenv("XDG_DATA_HOME");
}

void SongFolderTest::WriteSongFile(const QString& relativePath, const QByteArray& text) const {
  const QString path = SongFolder() + relativePath;
  ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(text);
}

// Qt Multimedia's sound and media back ends (PulseAudio, GLib, GStreamer) keep process-wide
// allocations that they never free; LeakSanitizer reports them at exit.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libpulse.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libgstreamer-1.0.so\n";
}

// Once videos have played through the frame view that paints on the CPU (the window's view on a
// machine without a GPU, as here), the UI thread holds a dynamic TLS block whose bounds this
// toolchain's AddressSanitizer records wrongly (from a small offset instead of an address), and the
// leak check crashes reading them at exit. Without tracking dynamic TLS blocks the check still scans
// the heap, the stacks and static TLS; an allocation held from dynamic TLS alone would be reported,
// never hidden.
extern "C" const char* __asan_default_options() {
  return "intercept_tls_get_addr=0";
}
