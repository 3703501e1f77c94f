#include <gtest/gtest.h>

#include "download/InputBox.h"
#include "tests/common/QStringPrinter.h"

TEST(InputBox, ConfirmGivesTheFieldAndCancelTheDefault) {
  const struct {
    const char* name;
    std::optional<QString> answer;
    QString result;
  } cases[] = {
      {"confirmed text", QStringLiteral("band.example/lieder "), QStringLiteral("band.example/lieder ")},
      {"confirmed empty field", QString(), QString()},
      {"cancel", std::nullopt, QStringLiteral("vorgabe.example/wort")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QString shown;
    SetInputBoxHandler([&](const QString& caption, const QString& prompt, const QString& defaultText) {
      shown = caption + u'|' + prompt + u'|' + defaultText;
      return c.answer;
    });
    EXPECT_EQ(
        InputBox(QStringLiteral("Titel"), QStringLiteral("Frage:"), QStringLiteral("vorgabe.example/wort")),
        c.result);
    EXPECT_EQ(shown, QStringLiteral("Titel|Frage:|vorgabe.example/wort"));
  }
  SetInputBoxHandler({});
}
