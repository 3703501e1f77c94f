/*
 * Builds a modal list dialog on the stack for each call and registers it with the audio output as
 * the device-choice hook, through a lambda that captures the parent pointer; the registration
 * object's lifetime is the hook's lifetime.
 */
#include "player/DeviceSelectDialog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QListWidget>
#include <QString>
#include <QVBoxLayout>

#include "audio/ALAudioOut.h"

bool ShowDeviceSelectDialog(QWidget* AParent, const std::string& ACaption,
                            const std::vector<std::string>& ADevices, std::string& ASelected) {
  QDialog dialog(AParent);
  dialog.setObjectName("DeviceSelectDialog");
  dialog.setWindowTitle(QString::fromStdString(ACaption));
  auto* list = new QListWidget(&dialog);
  list->setObjectName("lbDevices");
  for (const std::string& device : ADevices) {
    list->addItem(QString::fromStdString(device));
    // With duplicate names the last match becomes current; with no match no row is current.
    if (device == ASelected) list->setCurrentRow(list->count() - 1);
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  // A double-click accepts the dialog just as OK does.
  QObject::connect(list, &QListWidget::itemDoubleClicked, &dialog, &QDialog::accept);
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(list);
  layout->addWidget(buttons);

  // Accepting with no row current counts as a cancel, so ASelected stays unchanged.
  if (dialog.exec() != QDialog::Accepted || !list->currentItem()) return false;
  ASelected = list->currentItem()->text().toStdString();
  return true;
}

TDeviceSelectDialogRegistration::TDeviceSelectDialogRegistration(QWidget* AParent) {
  // AParent is captured as a raw pointer and nothing here keeps the widget alive, so the
  // registration has to end before the parent is destroyed.
  TALAudioOutDevice::SetDeviceSelectDialog([AParent](const std::string& ACaption,
                                                     const std::vector<std::string>& ADevices,
                                                     std::string& ASelected) {
    return ShowDeviceSelectDialog(AParent, ACaption, ADevices, ASelected);
  });
}

TDeviceSelectDialogRegistration::~TDeviceSelectDialogRegistration() {
  // Clearing the hook stops the audio output from calling into this window once the registration
  // is gone.
  TALAudioOutDevice::SetDeviceSelectDialog(nullptr);
}
