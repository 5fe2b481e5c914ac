#pragma once

#include <QString>

#include <exception>
#include <optional>

namespace ErrorText {

// What the user is told about a failed operation: the error's message. With `silentWhenCancelled`, the engine's
// cancelled authentication tells nothing (the user chose to stop).
std::optional<QString> reportable(std::exception_ptr error, bool silentWhenCancelled);

} // namespace ErrorText
