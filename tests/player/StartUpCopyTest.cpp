/*
 * Tests the start-up copy, which copies a source tree into a target tree at any depth, keeps files
 * the target already has and creates empty folders too. A missing source folder gives no failures
 * and creates no target. Each failure comes back as a text naming its path, and copying goes on
 * after it. The helpers write and read whole files inside a temporary folder.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>
#include <sstream>

#include "player/StartUpCopy.h"

namespace fs = std::filesystem;

namespace {

// Creates the parent folders first, because the stream cannot open a file in a folder that does
// not exist.
void Write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

std::string Read(const fs::path& path) {
  std::ostringstream text;
  text << std::ifstream(path).rdbuf();
  return text.str();
}

}  // namespace

TEST(StartUpCopy, CopiesEveryFileAtAnyDepthAndNeverOverwrites) {
  QTemporaryDir temp;
  const fs::path source = fs::path(temp.path().toStdString()) / "StartUp";
  const fs::path target = fs::path(temp.path().toStdString()) / "data";
  Write(source / "Saitomat/Songs.json", "neu");
  Write(source / "Saitomat/Lied/Track.json", "neu");
  Write(source / "Saitomat/Lied/Spur/tief/a.wav", "neu");
  fs::create_directories(source / "Saitomat/leer");
  // This file stands for one the user already has, so the copy must leave its text alone.
  Write(target / "Saitomat/Lied/Track.json", "vom Benutzer");

  EXPECT_TRUE(CopyStartUpFolder(source, target).empty());
  EXPECT_EQ(Read(target / "Saitomat/Songs.json"), "neu");
  EXPECT_EQ(Read(target / "Saitomat/Lied/Track.json"), "vom Benutzer");
  EXPECT_EQ(Read(target / "Saitomat/Lied/Spur/tief/a.wav"), "neu");
  EXPECT_TRUE(fs::is_directory(target / "Saitomat/leer"));

  // Nothing to copy without the folder.
  EXPECT_TRUE(CopyStartUpFolder(source / "fehlt", target / "anders").empty());
  EXPECT_FALSE(fs::exists(target / "anders"));
}

TEST(StartUpCopy, AFailureIsReportedAndTheRestIsStillCopied) {
  QTemporaryDir temp;
  const fs::path source = fs::path(temp.path().toStdString()) / "StartUp";
  const fs::path target = fs::path(temp.path().toStdString()) / "data";
  Write(source / "a/eins.txt", "1");
  Write(source / "b/zwei.txt", "2");
  // A plain file at data/a stops folder a from being created, so eins.txt fails while folder b is
  // unaffected.
  Write(target / "a", "a file where the folder should be");

  const auto failures = CopyStartUpFolder(source, target);
  ASSERT_FALSE(failures.empty());
  EXPECT_NE(failures.front().find("/data/a"), std::string::npos) << failures.front();
  EXPECT_EQ(Read(target / "b/zwei.txt"), "2");
}

TEST(StartUpCopy, CopiesTheStartUpFolderBesideTheExecutableAndNothingWhenItCannotBeFound) {
  QTemporaryDir temp;
  const fs::path root = temp.path().toStdString();
  Write(root / "bin/StartUp/Saitomat/Songs.json", "neu");
  Write(root / "bin/saitomat", "");
  // The link stands for the executable's link, and the StartUp folder is looked for beside its
  // target in bin.
  fs::create_symlink(root / "bin/saitomat", root / "exe");

  EXPECT_TRUE(CopyStartUpBesideExecutable(root / "data", root / "exe").empty());
  EXPECT_EQ(Read(root / "data/Saitomat/Songs.json"), "neu");

  // Without /proc the executable's link cannot be read: no StartUp folder, and start-up goes on.
  EXPECT_TRUE(CopyStartUpBesideExecutable(root / "other", root / "proc/self/exe").empty());
  EXPECT_FALSE(fs::exists(root / "other"));
}
