#pragma once
// The modal list of sound devices that the audio output shows when it is asked to let the user choose
// a device. The engine knows no Qt: it calls a hook, and this file is the window's implementation of
// that hook, registered for as long as a TDeviceSelectDialogRegistration lives.
//
// UI thread only.

#include <string>
#include <vector>

class QWidget;

// Shows a modal dialog titled ACaption over AParent listing ADevices with ASelected preselected.
// On OK: ASelected becomes the chosen name and the answer is true; otherwise false, ASelected unchanged.
bool ShowDeviceSelectDialog(QWidget* AParent, const std::string& ACaption,
                            const std::vector<std::string>& ADevices, std::string& ASelected);

// Registers ShowDeviceSelectDialog (over AParent) as the audio output's device dialog; removes it again
// when destroyed.
class TDeviceSelectDialogRegistration {
 public:
  explicit TDeviceSelectDialogRegistration(QWidget* AParent);
  ~TDeviceSelectDialogRegistration();
  TDeviceSelectDialogRegistration(const TDeviceSelectDialogRegistration&) = delete;
  TDeviceSelectDialogRegistration& operator=(const TDeviceSelectDialogRegistration&) = delete;
};
