#pragma once
// What the download tests share: a song folder of their own (XDG_DATA_HOME points into a temporary
// folder), the local test server, answers for the address box and the messages ShowMsg shows.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdlib>
#include <optional>

#include "common/SaitomatBasicUtilities.h"
#include "download/InputBox.h"
#include "tests/common/QStringPrinter.h"
#include "tests/support/TestHttpServer.h"

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FData.isValid());
    setenv("XDG_DATA_HOME", FData.path().toUtf8().constData(), 1);
    ASSERT_TRUE(QDir().mkpath(SongFolder()));
    SetShowMsgHandler([this](const QString& text) { FMessages << text; });
    SetInputBoxHandler([this](const QString& caption, const QString& prompt, const QString& defaultText) {
      FInputBoxes << caption + u'|' + prompt + u'|' + defaultText;
      return FAddress;
    });
  }

  void TearDown() override {
    SetInputBoxHandler({});
    SetShowMsgHandler({});
    unsetenv("XDG_DATA_HOME");
  }

  QString SongFolder() const { return FData.path() + "/Saitomat/"; }
  // The address of the test server, as the user types it.
  QString ServerAddress() const { return QStringLiteral("127.0.0.1:%1").arg(FServer.Port()); }

  static void WriteFile(const QString& path, const QByteArray& bytes) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
  }

  // The file's bytes, or no value when it cannot be read.
  static std::optional<QByteArray> ReadFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return file.readAll();
  }

  // Every file below folder, hidden ones too, relative to it and sorted.
  static QStringList FilesBelow(const QString& folder) {
    QStringList files;
    const QDir root(folder);
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) files << root.relativeFilePath(it.next());
    files.sort();
    return files;
  }

  QTemporaryDir FData;
  TTestHttpServer FServer;
  QStringList FMessages;
  QStringList FInputBoxes;          // caption|prompt|default of every box shown
  std::optional<QString> FAddress;  // the box's answer; no value: cancel
};
