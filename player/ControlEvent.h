#pragma once
// The event type of the window's controls: a handler bound to an object, called with the control that
// raised the event. Kept as a plain member of the control (not a Qt signal) so that code can detach
// it, attach it again and copy it to a cloned control, as the song loading and the transport do.

#include <QObject>
#include <functional>

using TControlEvent = std::function<void(QObject* Sender)>;
