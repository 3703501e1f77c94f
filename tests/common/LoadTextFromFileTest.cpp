#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <optional>

#include "common/FileErrors.h"
#include "common/StringUtilities.h"
#include "tests/common/QStringPrinter.h"

namespace {

class LoadTextFromFileTest : public ::testing::Test {
 protected:
  QString WriteFile(const QByteArray& bytes) {
    const QString path = FDir.filePath(QStringLiteral("text%1.json").arg(++FCount));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    EXPECT_EQ(file.write(bytes), bytes.size());
    return path;
  }
  QString Load(const QByteArray& bytes, std::optional<TTextEncoding> encoding = std::nullopt) {
    QString text = QStringLiteral("former");
    LoadTextFromFile(WriteFile(bytes), text, encoding);
    return text;
  }

  QTemporaryDir FDir;
  int FCount = 0;
};

}  // namespace

TEST_F(LoadTextFromFileTest, ByteOrderMarkChoosesTheEncodingAndIsSkipped) {
  struct Case {
    QByteArray bytes;
    const char16_t* expected;
  };
  const Case cases[] = {
      {QByteArray("\xEF\xBB\xBF{}"), u"{}\r\n"},
      {QByteArray("\xEF\xBB\xBF"
                  "a\xC3\xBC"),
       u"aü\r\n"},
      {QByteArray("\xFF\xFE"
                  "a\0\xFC\0\n\0b\0",
                  10),
       u"aü\r\nb\r\n"},
      {QByteArray("\xFE\xFF\0a\0\xFC\0\r\0\n", 10), u"aü\r\n"},
      {QByteArray("\xFF\xFE"
                  "a\0b",
                  5),
       u"a\uFFFD\r\n"},  // an odd last byte
      {QByteArray("\xEF\xBB\xBF"), u""},
      // No mark: Windows-1252, so UTF-8's two bytes for "ü" become two characters.
      {QByteArray("Ti\xC3\xBCtel"), u"TiÃ¼tel\r\n"},
      {QByteArray("\x80\x81\x9F\xFF"), u"€\u0081Ÿÿ\r\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Load(c.bytes), QString::fromUtf16(c.expected)) << c.bytes.toHex().data();
}

TEST_F(LoadTextFromFileTest, EveryLineEndsInCrLfTheLastOneToo) {
  struct Case {
    const char* bytes;
    const char* expected;
  };
  const Case cases[] = {
      {"", ""},
      {"a", "a\r\n"},
      {"a\nb", "a\r\nb\r\n"},
      {"a\r\nb\r\n", "a\r\nb\r\n"},
      {"a\rb\r", "a\r\nb\r\n"},
      {"a\n\r\nb\r\r", "a\r\n\r\nb\r\n\r\n"},
      {"\n", "\r\n"},
      {"\n\r", "\r\n\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Load(c.bytes), QString::fromLatin1(c.expected)) << c.bytes;
}

TEST_F(LoadTextFromFileTest, GivenEncodingDecidesAndSkipsOnlyItsOwnMark) {
  EXPECT_EQ(Load("\xEF\xBB\xBF"
                 "a\xC3\xBC",
                 TTextEncoding::Utf8),
            QStringLiteral("aü\r\n"));
  EXPECT_EQ(Load("a\xC3\xBC", TTextEncoding::Utf8), QStringLiteral("aü\r\n"));
  EXPECT_EQ(Load(QByteArray("a\0\n\0", 4), TTextEncoding::Utf16LE), QStringLiteral("a\r\n"));
  EXPECT_EQ(Load(QByteArray("\0a", 2), TTextEncoding::Utf16BE), QStringLiteral("a\r\n"));
  EXPECT_EQ(Load("\xEF\xBB\xBF"
                 "a",
                 TTextEncoding::Ansi),
            QStringLiteral("ï»¿a\r\n"));
}

TEST_F(LoadTextFromFileTest, FileThatCannotBeOpenedRaisesTheGermanErrorAndKeepsText) {
  for (const QString& path : {FDir.filePath(QStringLiteral("missing.json")), FDir.path()}) {
    QString text = QStringLiteral("former");
    try {
      LoadTextFromFile(path, text);
      ADD_FAILURE() << path.toStdString() << " was read";
    } catch (const EFOpenError& e) {
      const QString message = QString::fromUtf8(e.what());
      EXPECT_TRUE(message.startsWith(QStringLiteral("Datei %1 kann nicht geöffnet werden. ").arg(path)))
          << e.what();
      EXPECT_GT(message.size(), QStringLiteral("Datei %1 kann nicht geöffnet werden. ").arg(path).size());
    }
    EXPECT_EQ(text, QStringLiteral("former"));
  }
}
