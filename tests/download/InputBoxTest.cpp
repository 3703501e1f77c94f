/*
 * Tests InputBox two ways: through the handler installed by SetInputBoxHandler, which gets
 * caption, prompt and default and returns an optional answer, and through the real QInputDialog
 * driven by TModalDialogDriver clicking its widgets. In both, a confirmed answer comes back as
 * typed, even when empty, and a cancel gives back the default text.
 */
#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QInputDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "download/InputBox.h"
#include "tests/common/QStringPrinter.h"
#include "tests/support/ModalDialogDriver.h"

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
    // Returning no value from the handler plays the cancel button.
    SetInputBoxHandler([&](const QString& caption, const QString& prompt, const QString& defaultText) {
      shown = caption + u'|' + prompt + u'|' + defaultText;
      return c.answer;
    });
    EXPECT_EQ(
        InputBox(QStringLiteral("Titel"), QStringLiteral("Frage:"), QStringLiteral("vorgabe.example/wort")),
        c.result);
    EXPECT_EQ(shown, QStringLiteral("Titel|Frage:|vorgabe.example/wort"));
  }
  // Clearing the handler keeps later tests from calling this lambda, which captures locals of this
  // test.
  SetInputBoxHandler({});
}

TEST(InputBox, RealBoxIsAnsweredAndCancelledThroughItsWidgets) {
  const struct {
    const char* name;
    QDialogButtonBox::StandardButton button;
    QString typed;
    QString result;
  } cases[] = {
      {"typed and confirmed", QDialogButtonBox::Ok, QStringLiteral("band.example/neue Lieder"),
       QStringLiteral("band.example/neue Lieder")},
      {"typed and cancelled", QDialogButtonBox::Cancel, QStringLiteral("anders.example"),
       QStringLiteral("vorgabe.example/wort")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QString shown;
    // For any modal widget that is not a QInputDialog the callback returns false without touching
    // it.
    const TModalDialogDriver user([&](QWidget* modal) {
      auto* box = qobject_cast<QInputDialog*>(modal);
      if (box == nullptr) return false;
      shown = box->windowTitle() + u'|' + box->labelText() + u'|' + box->textValue();
      auto* field = box->findChild<QLineEdit*>();
      // Selecting the field's default first makes the typed keys replace it, so a confirmed result
      // is exactly the typed text.
      field->selectAll();
      QTest::keyClicks(field, c.typed);
      QTest::mouseClick(box->findChild<QDialogButtonBox*>()->button(c.button), Qt::LeftButton);
      return true;
    });
    EXPECT_EQ(
        InputBox(QStringLiteral("Titel"), QStringLiteral("Frage:"), QStringLiteral("vorgabe.example/wort")),
        c.result);
    // Done is checked before the shown text, so a result that came without the driver's callback
    // fails here.
    EXPECT_TRUE(user.Done());
    EXPECT_EQ(shown, QStringLiteral("Titel|Frage:|vorgabe.example/wort"));
  }
}
