#pragma once

#include <QString>

#include <optional>

// The folder that stands in for the application's cloud container: a folder the user's sync client keeps in step
// with the cloud, chosen by the user and held in the setting "iCloudDriveFolder".
namespace UbiquityContainer {

constexpr const char* folderKey = "iCloudDriveFolder";

// The chosen folder, when it is set, exists and this user may create files in it; otherwise nothing.
std::optional<QString> url();
// The folder as set, whether or not it can be used now (empty when unset).
QString configuredFolder();
// Remembers `path` as the synced folder (and flushes the settings). An empty path forgets it.
void setFolder(const QString& path);

} // namespace UbiquityContainer
