#pragma once
// The test executable's application object and a fixture that gives each window test a song folder
// of its own (XDG_DATA_HOME points into a temporary folder) and collects what ShowMsg shows.

#include <gtest/gtest.h>

#include <QDir>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "common/SaitomatBasicUtilities.h"

class SongFolderTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes text into a file below the song folder, creating its folders.
  void WriteSongFile(const QString& relativePath, const QByteArray& text) const;
  QString SongFolder() const { return FData.path() + "/Saitomat/"; }

  QTemporaryDir FData;
  QStringList FMessages;
  TShowMsgHandler FPreviousShowMsg;  // the application's message box, put back by TearDown
};
