#pragma once

#include <QString>

// Opens a release's download address in the browser. The address comes from the network, and the desktop would
// open anything it is handed (local files, other programs' schemes, our own cobaltwren: requests), so only an
// absolute https URL with a host is opened; any other text does nothing.
namespace ReleaseDownload {

bool isOpenable(const QString& downloadURL);
// True when the address was handed to the desktop.
bool open(const QString& downloadURL);

} // namespace ReleaseDownload
