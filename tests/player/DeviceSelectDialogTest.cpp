/*
 * Tests ShowDeviceSelectDialog by answering its modal dialog from a zero-delay timer that fires
 * inside the dialog's own event loop. The helper records the dialog's title, the listed names and
 * the preselected name, then picks a row and accepts or rejects. The tests check that the current
 * device is preselected and that the selection changes only when the dialog is confirmed.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QListWidget>
#include <QTimer>
#include <string>
#include <vector>

#include "player/DeviceSelectDialog.h"

namespace {

// Answers the dialog once it is shown: checks what it lists, picks a row (or none) and closes it.
void AnswerDialogWhenShown(int rowToPick, bool confirm, QString& title, QStringList& listed,
                           QString& preselected) {
  // The timer is started before the blocking call, so it runs inside the dialog's exec. The
  // captured references point to the test's locals, which live until that call returns.
  QTimer::singleShot(0, [&, rowToPick, confirm] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    // The list is found by its object name, so renaming lbDevices in the dialog breaks these
    // tests.
    auto* list = dialog->findChild<QListWidget*>("lbDevices");
    ASSERT_NE(list, nullptr);
    title = dialog->windowTitle();
    for (int i = 0; i < list->count(); ++i) listed << list->item(i)->text();
    preselected = list->currentItem() ? list->currentItem()->text() : QString();
    list->setCurrentRow(rowToPick);
    confirm ? dialog->accept() : dialog->reject();
  });
}

}  // namespace

TEST(DeviceSelectDialog, ListsTheDevicesWithTheCurrentOnePreselectedAndConfirmingChangesIt) {
  // The umlaut checks that names keep their UTF-8 text on the way into the list and back into
  // selected.
  const std::vector<std::string> devices = {"Default", "null", "Lautsprecher ä"};
  std::string selected = "null";
  QString title, preselected;
  QStringList listed;
  AnswerDialogWhenShown(2, true, title, listed, preselected);
  EXPECT_TRUE(ShowDeviceSelectDialog(nullptr, "Devices", devices, selected));
  EXPECT_EQ(title, "Devices");
  EXPECT_EQ(listed, QStringList({"Default", "null", "Lautsprecher ä"}));
  EXPECT_EQ(preselected, "null");
  EXPECT_EQ(selected, "Lautsprecher ä");
}

TEST(DeviceSelectDialog, CancellingKeepsTheSelection) {
  std::string selected = "Default";
  QString title, preselected;
  QStringList listed;
  AnswerDialogWhenShown(1, false, title, listed, preselected);
  // Row 1 is picked but the dialog is rejected, so the function returns false and selected keeps
  // "Default".
  EXPECT_FALSE(ShowDeviceSelectDialog(nullptr, "Devices", {"Default", "null"}, selected));
  EXPECT_EQ(selected, "Default");
}
