#pragma once

#include <QString>

// The passwords the tests protect items and open the master password's session with. Each file that includes this
// gets its own copy, made before the tables of cases below the include that name them.
const QString kPassword = QStringLiteral("Item-pass-1");
const QString kMaster = QStringLiteral("Master-pass-1");
