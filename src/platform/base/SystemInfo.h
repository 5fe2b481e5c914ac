#pragma once

#include <QString>
#include <QStringList>

// What the application can tell about itself and the machine it runs on, for support requests and feedback.
namespace SystemInfo {

// The application's version (set from the project version at start-up); empty when none was set.
QString applicationVersion();
// The operating system's human-readable name and version, e.g. "Debian GNU/Linux 12 (bookworm)".
QString operatingSystemVersion();
// Where the hardware model is read from, first found wins: the firmware's product name (DMI), then the device
// tree's model (ARM boards).
QStringList modelSources();
// The hardware model from the first of `sources` that names one; "Unknown" when none does.
QString hardwareModel(const QStringList& sources = modelSources());

} // namespace SystemInfo
