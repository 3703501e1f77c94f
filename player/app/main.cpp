// The program's start: the start-up copy, the upper-case table and the date self-test, then the
// application object, the main-thread dispatch and the main window, and the event loop until the
// window is closed.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "common/FastStrings.h"
#include "common/SaitomatBasicUtilities.h"
#include "common/StringUtilities.h"
#include "player/DeviceSelectDialog.h"
#include "player/MainThreadPump.h"
#include "player/SaitomatApplication.h"
#include "player/SaitomatHauptW.h"
#include "player/StartUpCopy.h"

int main(int argc, char* argv[]) {
  try {
    for (const std::string& failure : CopyStartUpBesideExecutable(GetAppDataFolder().toStdString())) {
      std::fprintf(stderr, "Saitomat: StartUp: %s\n", failure.c_str());
    }
    InitUpperCaseTable();
    TestStrToDate();

    // Qt's FFmpeg media backend freezes on seeks and fails without a sound device.
    setenv("QT_MEDIA_BACKEND", "gstreamer", 0);
    TSaitomatApplication application(argc, argv);
    TMainThreadPump mainThreadPump;
    TSaitomatHauptWin SaitomatHauptWin;
    TDeviceSelectDialogRegistration deviceSelectDialog(&SaitomatHauptWin);
    SaitomatHauptWin.show();
    return application.exec();
  } catch (const std::exception& e) {
    // Messages separate their lines with CR (the self-test's list of failures); a terminal wants LF.
    std::string message = e.what();
    std::replace(message.begin(), message.end(), '\r', '\n');
    std::fprintf(stderr, "Saitomat: %s\n", message.c_str());
    return EXIT_FAILURE;
  }
}
