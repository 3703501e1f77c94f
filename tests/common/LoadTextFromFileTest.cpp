/*
 * Tests LoadTextFromFile and LoadUtf8FromFile. The fixture writes each byte array to a new
 * numbered file in a temporary directory. It loads the file into a string preset to "former", so a
 * test can tell whether the loader replaced the text or kept it. A byte order mark, or an
 * explicitly passed encoding, chooses the decoding; without either, the bytes are read as
 * Windows-1252. Every loaded line ends in CR LF. The last test reads files and named pipes on
 * either side of a 1 KiB limit.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <optional>
#include <thread>

#include "common/FileErrors.h"
#include "common/StringUtilities.h"
#include "tests/common/QStringPrinter.h"

namespace {

class LoadTextFromFileTest : public ::testing::Test {
 protected:
  QString WriteFile(const QByteArray& bytes) {
    // The counter gives each file its own name, so files written within one test never overwrite
    // each other.
    const QString path = FDir.filePath(QStringLiteral("text%1.json").arg(++FCount));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    EXPECT_EQ(file.write(bytes), bytes.size());
    return path;
  }
  QString Load(const QByteArray& bytes, std::optional<TTextEncoding> encoding = std::nullopt) {
    // The preset shows whether a successful load replaced the text.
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
  // The mark is not part of the text, and a mark alone gives empty text with no line end added. A
  // trailing odd byte in UTF-16 becomes U+FFFD.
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
  // A lone CR, a lone LF and CR LF each count as one line end, and a last line without an end gets
  // one. "\n\r" is LF followed by CR, so it gives two CR LF.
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

// A given encoding overrides detection and drops only its own mark. Utf8 skips the UTF-8 mark, but
// Ansi keeps those three bytes as three characters.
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
  // Both a missing file and a directory fail to open, and text must keep "former" afterwards.
  for (const QString& path : {FDir.filePath(QStringLiteral("missing.json")), FDir.path()}) {
    QString text = QStringLiteral("former");
    try {
      LoadTextFromFile(path, text);
      ADD_FAILURE() << path.toStdString() << " was read";
    } catch (const EFOpenError& e) {
      const QString message = QString::fromUtf8(e.what());
      EXPECT_TRUE(message.startsWith(QStringLiteral("Datei %1 kann nicht geöffnet werden. ").arg(path)))
          << e.what();
      // Some detail must follow the fixed part of the message.
      EXPECT_GT(message.size(), QStringLiteral("Datei %1 kann nicht geöffnet werden. ").arg(path).size());
    }
    EXPECT_EQ(text, QStringLiteral("former"));
  }
}

// A pipe tells no size, as a file does that grows after it was opened: the read must go on past the size
// it was told, up to one byte above the limit.
TEST_F(LoadTextFromFileTest, Utf8FileOrPipeIsReadWholeUpToItsLimitAndRefusedAboveIt) {
  constexpr qint64 kLimit = 1024;
  for (const bool pipe : {false, true}) {
    // Sizes of exactly kLimit must be read; kLimit + 1 must be refused.
    for (const qint64 size : {qint64{0}, qint64{1}, qint64{100}, kLimit - 1, kLimit, kLimit + 1}) {
      SCOPED_TRACE(testing::Message() << (pipe ? "pipe of " : "file of ") << size << " bytes");
      QByteArray bytes(size, 'a');
      // Bytes that vary make a dropped or repeated chunk show up in the comparison.
      for (qint64 i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 26);
      QString path;
      // std::jthread joins in its destructor. It is declared after bytes, so it is destroyed
      // first, and the writer is done before bytes goes away.
      std::jthread writer;
      if (pipe) {
        path = FDir.filePath(QStringLiteral("pipe%1").arg(++FCount));
        ASSERT_EQ(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        // Opening either end waits for the other, so the writer has a thread of its own.
        writer = std::jthread([&bytes, name = QFile::encodeName(path)] {
          const int fd = ::open(name.constData(), O_WRONLY);
          // An ASSERT inside the lambda only returns from the lambda, not from the test.
          ASSERT_GE(fd, 0);
          EXPECT_EQ(::write(fd, bytes.constData(), bytes.size()), bytes.size());
          ::close(fd);
        });
      } else {
        path = WriteFile(bytes);
      }
      try {
        // Success must return exactly the bytes written and may happen only up to the limit. A
        // refusal may happen only above it.
        EXPECT_EQ(LoadUtf8FromFile(path, kLimit), bytes);
        EXPECT_LE(size, kLimit);
      } catch (const EReadError& e) {
        EXPECT_GT(size, kLimit);
        // The limit of 1024 bytes appears in the message as 1 KiB.
        EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("Datei %1 ist größer als 1 KiB.").arg(path));
      }
    }
  }
}
