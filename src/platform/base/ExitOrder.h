#pragma once

class QObject;

// Deletes `object` as the application object is destroyed, while it still exists. The process-lifetime managers are
// never destroyed, but a network manager's worker thread must stop before the application goes: left running, it
// delivers its last events to an application that is gone.
void deleteWithApplication(QObject* object);
