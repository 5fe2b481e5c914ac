#include "ui/dashboard/ErrorText.h"

#include "engine/OstrevelError.h"

namespace ErrorText {

std::optional<QString> reportable(std::exception_ptr error, bool silentWhenCancelled) {
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const OstrevelError& e) {
        if (silentWhenCancelled && e.kind() == OstrevelError::Kind::authenticationCancelled)
            return std::nullopt;
        return e.message();
    } catch (const AppError& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("An unexpected error occurred.");
    }
    return std::nullopt;
}

} // namespace ErrorText
